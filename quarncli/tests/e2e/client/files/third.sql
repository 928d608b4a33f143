-- Named after a missing file in seq_missing.args: never run.
PRINT 'third never runs'
