// The HTTP tests' local server, built into this test executable from its one source.
#include "foundation/http/local_server.cpp"
