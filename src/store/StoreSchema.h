// The schema of the run store, for both kinds of database: its tables, and
// the version it carries. A store is made on first use, and one of an
// older version is brought to this one in the same transaction, keeping
// every record and series; a newer one is refused, never changed.
#ifndef TORVI_STORE_STORE_SCHEMA_H
#define TORVI_STORE_STORE_SCHEMA_H

#include "store/SqlConnection.h"

constexpr int STORE_SCHEMA_VERSION = 2;

// Creates the schema or migrates it, in one transaction that waits for the
// other stations' ones, and checks the version. False with `why`.
bool PrepareSchema(CSqlConnection& connection, char* why, size_t size);

#endif
