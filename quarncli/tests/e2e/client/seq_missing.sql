-- Three files in sequence, the second missing: the run stops there.
PRINT 'first'
