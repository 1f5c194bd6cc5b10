-- What a file of format 1 gained from the last builds of that format: the calls table with all
-- its columns, added by its first call, and the discards table, added by its first count.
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
  anomalies TEXT NOT NULL,
  call INTEGER,
  re_answers INTEGER,
  on_hook_us INTEGER
);
CREATE TABLE discards (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  out_of_step INTEGER NOT NULL,
  wrong_length INTEGER NOT NULL,
  reply_bytes INTEGER NOT NULL
);
