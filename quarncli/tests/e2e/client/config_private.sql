-- Address, login and password from a configuration file only its owner reads.
PRINT 'logged in'
