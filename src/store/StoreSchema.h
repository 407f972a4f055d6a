// The schema of the run store, for both kinds of database: its tables, and
// the version it carries. A store is made on first use; one of another
// version is refused, never changed.
#ifndef TORVI_STORE_STORE_SCHEMA_H
#define TORVI_STORE_STORE_SCHEMA_H

#include "store/SqlConnection.h"

constexpr int STORE_SCHEMA_VERSION = 1;

// Creates what is missing of the schema, in one transaction with the other
// stations' ones, and checks the version. False with `why`.
bool PrepareSchema(CSqlConnection& connection, char* why, size_t size);

#endif
