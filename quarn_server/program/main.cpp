// quarn_server: the database server program.
#include "quarn_server/server.h"

int main(int argc, char** argv) { return quarn_server::Server_main(argc, argv); }
