// The run store in an SQLite file, for the stations of one machine: WAL
// mode, so that readers never wait for a station, set once for the file by
// the first station, and a busy timeout, so that stations sharing the file
// take their turns. Each write is moved from the -wal into the file once it
// is committed (a checkpoint), so that a -wal lost later loses no number;
// and the store's files are looked at before each transaction and after
// each commit (CStoreFiles): once they are not the ones opened, every call
// fails at once.
#ifndef TORVI_STORE_SQLITE_CONNECTION_H
#define TORVI_STORE_SQLITE_CONNECTION_H

#include "store/SqlConnection.h"
#include "store/StoreFiles.h"

struct sqlite3;

class CSqliteConnection : public CSqlConnection {
public:
    ~CSqliteConnection() override;
    // Opens or creates the file `path`: a regular file, never through a
    // link. False with Why().
    bool Open(const char* path);

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }
    bool Ready() override;
    bool Run(const char* sql, const SqlParams& params, std::vector<SqlRow>* rows) override;
    void Abandon() override;
    // Opens the existing file `path` for reading only: the connection can
    // change nothing (query_only), and never makes the file. For readers
    // beside the stations. False with Why().
    bool OpenReadOnly(const char* path);

private:
    bool Fail(const char* what);
    bool PutInWalMode();
    bool CannotWrite();
    bool Whole();
    bool Checkpoint();
    static int Busy(void* self, int count);

    sqlite3* m_Db = nullptr;
    double m_BusySince = 0;
    bool m_GaveUp = false;
    // Whether the files are looked at: by a station, not by a reader.
    bool m_Watched = false;
    CStoreFiles m_Files;
    // The changes counted at the last checkpoint.
    long long m_Checkpointed = 0;
};

#endif
