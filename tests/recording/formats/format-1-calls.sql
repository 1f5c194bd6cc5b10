-- What a file of format 1 gained from the builds that decoded calls, before they kept call
-- numbers: the calls table, added by its first call.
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
);
