// The local HTTP server of the version-check test, built into this test executable from its one
// source.
#include "foundation/http/local_server.cpp"
