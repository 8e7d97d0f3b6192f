-- Electronic tax documents of one company, in the database "gdb" + codcia.

CREATE TABLE IF NOT EXISTS irsedoc (
  codacc VARCHAR(20) NOT NULL PRIMARY KEY,
  ciaruc VARCHAR(20) NOT NULL DEFAULT '',
  doctip VARCHAR(2) NOT NULL DEFAULT '',
  doccod VARCHAR(20) NOT NULL DEFAULT '',
  fecgen DATETIME NULL,
  fecemi DATETIME NULL,
  fecven DATETIME NULL,
  docleg VARCHAR(60) NOT NULL DEFAULT '',
  tipamb VARCHAR(1) NOT NULL DEFAULT '',
  valdoc DECIMAL(14,2) NOT NULL DEFAULT 0,
  tipoid VARCHAR(2) NOT NULL DEFAULT '',
  userid VARCHAR(5) NOT NULL DEFAULT '',
  uemail VARCHAR(120) NOT NULL DEFAULT '',
  docenv TINYINT NOT NULL DEFAULT 0,
  fecenv DATETIME NULL,
  bloqueo TINYINT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
