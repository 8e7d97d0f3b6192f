-- Two unsent electronic documents of company 01, for watching the forwarding
-- run in the demo (the program sends them within six seconds of the login).
INSERT INTO gdb01.irsedoc (codacc,ciaruc,doctip,doccod,fecgen,fecemi,fecven,docleg,tipamb,valdoc,
  tipoid,userid,uemail,docenv,bloqueo) VALUES
  ('A0000001','0990000000001','01','0000001','2026-12-01 09:15:00','2026-12-01 00:00:00',
   '2026-12-31 00:00:00','001-001-000000001','1',1250.40,'04','ADMIN','admin@example.test',0,0),
  ('A0000002','0990000000001','04','0000002','2026-12-02 16:40:00','2026-12-02 00:00:00',NULL,
   '001-001-000000002','1',89.90,'04','ADMIN','admin@example.test',0,0);
INSERT INTO gim01.docgen (codacc,detdoc) VALUES
  ('A0000001','<factura><cliente>Compañía Pesquera del Pacífico</cliente><total>1250.40</total></factura>'),
  ('A0000002','<notaCredito><motivo>Devolución de mercadería</motivo><total>89.90</total></notaCredito>');
-- One system message waiting for ADMIN (any company): the first notification
-- tick after the login shows it as a pop-up and, with nivel2 on, mails it.
INSERT INTO talmeno.sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg,estado,codcia) VALUES
  (1,'Marta Ortega','ADMIN','Bienvenido a Talmeno. La reunión de cierre de mes es el viernes a las 10:00.',
   NOW(),0,'00');
