-- Customers like a real host's, as the export benchmark makes them: about 260 bytes of text in
-- 11 columns, Fax NULL in every other row, one row in a thousand with a name too long for the
-- payment system. :rows is replaced by the number of customers.
INSERT INTO customer (cCusCode, cCusName, cCusAbbName, cCusBank, cCusAccount, cCusAddress,
                      cCusPhone, cCusFax, cCusHand, cCusEmail, UniqueID)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :rows)
SELECT 'C' || CAST(i AS TEXT),
       '北京华信科技有限公司第' || CAST(i AS TEXT) || '分公司'
         || CASE WHEN i % 1000 = 0 THEN '高新技术产业开发区软件与信息服务' ELSE '' END,
       '华信' || CAST(i AS TEXT), '中国工商银行北京海淀支行', '62220200' || CAST(i AS TEXT),
       '北京市海淀区中关村大街' || CAST(i AS TEXT) || '号', '010-6275' || CAST(i % 10000 AS TEXT),
       CASE WHEN i % 2 = 0 THEN NULL ELSE '010-62751235' END,
       '139' || CAST(10000000 + i AS TEXT), 'finance' || CAST(i AS TEXT) || '@huaxin.example',
       'c3b1f6a0-0001-4d2e-9a61-' || CAST(100000000000 + i AS TEXT)
FROM n;
