-- An empty recording of format 6, as the builds of that format made it: the tables of format 5;
-- link_events may hold 'unit fault' rows.
PRAGMA application_id = 1397511255;
PRAGMA user_version = 6;
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  format_version INTEGER NOT NULL,
  program_version TEXT NOT NULL,
  start_unix_us INTEGER NOT NULL,
  device TEXT NOT NULL,
  port INTEGER
, decode_variant TEXT, decode_persist_us INTEGER);
CREATE TABLE blocks (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  block_offset INTEGER NOT NULL,
  bytes BLOB NOT NULL
);
CREATE TABLE link_events (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  event TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE TABLE poll_counts (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  blocks INTEGER NOT NULL
);
CREATE VIEW session_info AS
SELECT s.id AS session,
  strftime('%Y-%m-%d %H:%M:%f', s.start_unix_us / 1000 / 1000.0, 'unixepoch', 'localtime')
    AS start_time,
  strftime('%Y-%m-%d %H:%M:%f',
    (s.start_unix_us + max(coalesce(b.last_us, 0), coalesce(l.last_us, 0), coalesce(p.last_us, 0)))
      / 1000 / 1000.0, 'unixepoch', 'localtime') AS end_time,
  s.device, s.port, s.program_version,
  coalesce(p.polled, 0) AS blocks_polled, coalesce(b.kept, 0) AS blocks_kept,
  coalesce(l.losses, 0) AS link_losses
FROM sessions AS s
LEFT JOIN (SELECT session, count(*) AS kept, max(time_us) AS last_us FROM blocks
           GROUP BY session) AS b ON b.session = s.id
LEFT JOIN (SELECT session, sum(event = 'lost') AS losses, max(time_us) AS last_us
           FROM link_events GROUP BY session) AS l ON l.session = s.id
LEFT JOIN (SELECT session, sum(blocks) AS polled, max(time_us) AS last_us FROM poll_counts
           GROUP BY session) AS p ON p.session = s.id;
CREATE VIEW block_log AS
SELECT b.session, b.id AS block, s.start_unix_us + b.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + b.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  CASE WHEN b.block_offset < 16 THEN 'receive' ELSE 'transmit' END AS direction,
  printf('%02X', b.block_offset) AS block_offset, hex(b.bytes) AS bytes
FROM blocks AS b JOIN sessions AS s ON s.id = b.session;
CREATE VIEW code_changes AS
WITH
  positions (n) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11),
                           (12), (13), (14), (15)),
  bits (nibble, code) AS (VALUES ('0', '0000'), ('1', '0001'), ('2', '0010'), ('3', '0011'),
    ('4', '0100'), ('5', '0101'), ('6', '0110'), ('7', '0111'), ('8', '1000'), ('9', '1001'),
    ('A', '1010'), ('B', '1011'), ('C', '1100'), ('D', '1101'), ('E', '1110'), ('F', '1111')),
  kept AS (
    SELECT id, session, time_us, block_offset, hex(bytes) AS new_hex,
      lag(hex(bytes)) OVER (PARTITION BY session, block_offset ORDER BY id) AS old_hex
    FROM blocks),
  nibbles AS (
    SELECT k.id, k.session, k.time_us, k.block_offset,
      k.block_offset % 16 + p.n / 2 + 16 * (p.n % 2) AS timeslot,
      substr(k.old_hex, p.n + 1, 1) AS old_nibble, substr(k.new_hex, p.n + 1, 1) AS new_nibble
    FROM kept AS k, positions AS p
    WHERE k.old_hex IS NULL OR substr(k.old_hex, p.n + 1, 1) <> substr(k.new_hex, p.n + 1, 1))
SELECT c.session, c.id AS block, s.start_unix_us + c.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + c.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  CASE WHEN c.block_offset < 16 THEN 'receive' ELSE 'transmit' END AS direction,
  c.timeslot, printf('%02X', c.timeslot) AS timeslot_hex,
  CASE WHEN c.timeslot IN (0, 16) THEN NULL WHEN c.timeslot < 16 THEN c.timeslot
       ELSE c.timeslot - 1 END AS channel,
  o.code AS old_code, n.code AS new_code
FROM nibbles AS c
JOIN sessions AS s ON s.id = c.session
LEFT JOIN bits AS o ON o.nibble = c.old_nibble
JOIN bits AS n ON n.nibble = c.new_nibble;
CREATE VIEW link_log AS
SELECT l.session, l.id AS entry, s.start_unix_us + l.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + l.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  l.event, l.detail
FROM link_events AS l JOIN sessions AS s ON s.id = l.session;
CREATE VIEW poll_log AS
SELECT p.session, s.start_unix_us + p.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + p.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  p.blocks AS blocks_polled
FROM poll_counts AS p JOIN sessions AS s ON s.id = p.session;
CREATE TABLE calls (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  timeslot INTEGER NOT NULL,
  direction TEXT NOT NULL,
  start_us INTEGER NOT NULL,
  acknowledge_us INTEGER,
  answer_us INTEGER,
  conversation_us INTEGER,
  cleared_by TEXT NOT NULL,
  outcome TEXT NOT NULL,
  metering_pulses INTEGER NOT NULL,
  end_us INTEGER,
  anomalies TEXT NOT NULL
, call INTEGER, re_answers INTEGER, on_hook_us INTEGER);
CREATE TABLE discards (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  out_of_step INTEGER NOT NULL,
  wrong_length INTEGER NOT NULL,
  reply_bytes INTEGER NOT NULL
);
