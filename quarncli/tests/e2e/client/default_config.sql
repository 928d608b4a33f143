-- No configuration option: quarncli.conf is looked for here, then in the
-- home directory; missing from both, the defaults serve.
PRINT 'defaults'
