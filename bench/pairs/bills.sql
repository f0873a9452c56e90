-- Bills of the stand-in's table, one for each pay-state item: PAY-i, each with another
-- UniqueIDALL. :items is replaced by their number.
INSERT INTO Ap_CloseBill (cVouchID, cVouchType, dVouchDate, cDwCode, iAmount, bReverse, UniqueID,
                          UniqueIDALL)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :items)
SELECT 'CGFK202606-' || CAST(i AS TEXT), '付款单', '2026-06-30', 'V001', '100.00', '0',
       'PAY-' || CAST(i AS TEXT), 'ALL-' || CAST(i AS TEXT)
FROM n;
