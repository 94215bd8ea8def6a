CREATE TABLE entries (
  id   INTEGER PRIMARY KEY,
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(tbl, src, data)
);
CREATE INDEX entries_tbl ON entries(tbl);
CREATE INDEX entries_room ON entries(room);
CREATE INDEX entries_src ON entries(src);
CREATE TABLE gone (
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(tbl, src, data)
);
CREATE TABLE graves (
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  h    TEXT NOT NULL,
  UNIQUE(tbl, src, h)
);
