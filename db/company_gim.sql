-- Generated document texts of one company, in the database "gim" + codcia.

CREATE TABLE IF NOT EXISTS docgen (
  codacc VARCHAR(20) NOT NULL PRIMARY KEY,
  detdoc LONGTEXT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
