// A PostgreSQL server of the test's own, from Debian's postgresql package:
// a cluster made by initdb in a scratch folder, reached through a Unix
// socket in that folder (no TCP port), with a password for its one user.
// With TLS, it listens on a free TCP port of 127.0.0.1 too, with a
// certificate for "localhost" from a certificate authority of its own, made
// with openssl in the scratch folder. A test run as root runs the server as
// the user nobody, since the server refuses root. The server is stopped
// when the object goes, whatever the test's outcome.
#ifndef TORVI_TEST_POSTGRES_SERVER_H
#define TORVI_TEST_POSTGRES_SERVER_H

#include <memory>
#include <string>

#include "Process.h"
#include "TempDir.h"

class PostgresServer {
public:
    static constexpr const char* USER = "torvi";
    static constexpr const char* PASSWORD = "line-secret";

    // Makes the cluster and starts it; Started() false with Why() when it
    // could not be (no PostgreSQL installed, say).
    enum class Listen { SocketOnly, AlsoTls };
    explicit PostgresServer(Listen listen = Listen::SocketOnly);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool Started() const { return m_Running; }
    const std::string& Why() const { return m_Why; }
    // The URL of its database through its socket, with `password` (none
    // when empty), for `role` (one that a test made).
    std::string Url(const std::string& password = PASSWORD, const std::string& role = USER) const;
    // With TLS: the TCP port, and the certificate of the authority that
    // signed the server's (its "root"); another authority's, which did not.
    unsigned Port() const { return m_Port; }
    std::string RootCertificate() const { return m_Dir.File("ca.crt"); }
    std::string OtherRootCertificate() const { return m_Dir.File("other-ca.crt"); }
    // Stops the server at once, as a crash or a pulled cable would leave the
    // stations (immediate shutdown); Start makes it run again.
    bool Stop();
    bool Start();
    // psql's unaligned rows for `sql`, one a line, fields split by '|'.
    std::string Query(const std::string& sql) const;

    // Whether Debian's PostgreSQL server is installed.
    static bool Installed();

private:
    static constexpr const char* READY = "database system is ready to accept connections";

    bool Run(const std::string& program, const std::string& arguments) const;
    std::string Program(const std::string& name) const;
    bool MakeCertificates();

    TempDir m_Dir;
    std::string m_Bin;
    std::string m_Why;
    bool m_Running = false;
    // The shell that runs the server and passes on its log.
    std::unique_ptr<ChildProcess> m_Server;
    bool m_Tls = false;
    unsigned m_Port = 5432;
};

#endif
