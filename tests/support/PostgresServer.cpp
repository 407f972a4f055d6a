#include "PostgresServer.h"

#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "NetworkServers.h"
#include "Process.h"

namespace {

// The newest server that Debian installed: /usr/lib/postgresql/N/bin.
std::string ServerBin()
{
    glob_t found = {};
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        // glob sorts its matches, so of 15 and 17 the last is 17; cutting "/initdb" leaves
        // /usr/lib/postgresql/17/bin.
        bin = found.gl_pathv[found.gl_pathc - 1];
        bin.resize(bin.size() - std::string("/initdb").size());
    }
    globfree(&found);
    return bin;
}

// The folder belongs to whoever runs the server.
bool GiveToServer(const std::string& path)
{
    // Without root the programs run as the caller, who made the folder, so there is nothing to
    // hand over.
    if (geteuid() != 0)
        return true;
    const struct passwd* nobody = getpwnam("nobody");
    return nobody && chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

}  // namespace

bool PostgresServer::Installed()
{
    return !ServerBin().empty();
}

std::string PostgresServer::Program(const std::string& name) const
{
    return m_Bin + "/" + name;
}

// A certificate authority, and another one; the server's key and its
// certificate for "localhost", signed by the first.
bool PostgresServer::MakeCertificates()
{
    const std::string openssl = "/usr/bin/openssl";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    m_Dir.Write("server.ext", "subjectAltName=DNS:localhost\n");
    const std::vector<std::string> commands = {
        "req -x509 " + key + " -keyout ca.key -out ca.crt -subj /CN=torvi-test-ca",
        "req -x509 " + key + " -keyout other-ca.key -out other-ca.crt -subj /CN=torvi-test-ca",
        "req " + key + " -keyout server.key -out server.csr -subj /CN=localhost",
        "x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
        " -extfile server.ext -out server.crt",
    };
    for (const std::string& command : commands) {
        std::vector<std::string> argv = Words(command);
        argv.insert(argv.begin(), openssl);
        if (RunProcess(argv, m_Dir.Path()).status != 0)
            return false;
    }
    // The server takes a key only its own user may read.
    return chmod(m_Dir.File("server.key").c_str(), 0600) == 0 &&
           GiveToServer(m_Dir.File("server.key")) && GiveToServer(m_Dir.File("server.crt"));
}

PostgresServer::PostgresServer(Listen listen) : m_Bin(ServerBin()), m_Tls(listen == Listen::AlsoTls)
{
    if (m_Bin.empty()) {
        m_Why = "PostgreSQL's server (the package postgresql) is not installed";
        return;
    }
    std::string password = m_Dir.Write("password", std::string(PASSWORD) + "\n");
    if (m_Dir.Path().empty() || !GiveToServer(m_Dir.Path()) || !GiveToServer(password)) {
        m_Why = "the scratch folder cannot be made for the server";
        return;
    }
    if (!Run("initdb", "-D " + m_Dir.File("data") + " -U " + USER +
                           " --auth=scram-sha-256 --pwfile=" + password + " -E UTF8 --no-sync")) {
        m_Why = "initdb failed";
        return;
    }
    if (m_Tls && !MakeCertificates()) {
        m_Why = "openssl could not make the certificates";
        return;
    }
    if (m_Tls)
        m_Port = FreeLocalPort();
    Start();
}

PostgresServer::~PostgresServer()
{
    // This runs before m_Dir is destroyed, so pg_ctl still finds the data folder it needs to stop
    // the server.
    if (m_Running)
        Stop();
}

// Runs a program of the server, as the server's user; its words are split
// at blanks (no path here holds one).
bool PostgresServer::Run(const std::string& program, const std::string& arguments) const
{
    std::vector<std::string> argv = Words(arguments);
    argv.insert(argv.begin(), Program(program));
    ChildProcess child;
    if (!child.Start(argv, m_Dir.Path(), true))
        return false;
    ProcessResult result = child.Wait();
    return result.status == 0;
}

// The server's log comes through a shell: its lines up to the one that
// says it is ready on the shell's standard output, where they are read as
// they come (pg_ctl would look at the server's files ten times a second),
// and the rest into server.log, by cat, so that the server never waits for
// a pipe and the test runs no thread of its own for it.
bool PostgresServer::Start()
{
    const std::string script =
        "\"$0\" \"$@\" 2>&1 | { while IFS= read -r line; do printf '%s\\n' \"$line\";"
        " case $line in *'" +
        std::string(READY) + "'*) break;; esac; done; exec >>server.log; cat; }";
    // The server's options: its socket in the scratch folder, no TCP
    // listener but with TLS, no fsync (a test's data need not outlive the
    // machine; it does outlive an immediate shutdown), and its messages
    // untranslated, whatever the machine's locale, for the line above.
    std::vector<std::string> argv = {"/bin/sh", "-c", script, Program("postgres")};
    argv.insert(argv.end(), {"-D", m_Dir.File("data"), "-k", m_Dir.Path(), "-c", "fsync=off", "-c",
                             "lc_messages=C", "-p", std::to_string(m_Port)});
    if (m_Tls)
        argv.insert(argv.end(), {"-c", "listen_addresses=127.0.0.1", "-c", "ssl=on", "-c",
                                 "ssl_cert_file=" + m_Dir.File("server.crt"), "-c",
                                 "ssl_key_file=" + m_Dir.File("server.key")});
    else
        argv.insert(argv.end(), {"-c", "listen_addresses="});
    m_Server.reset(new ChildProcess());
    if (!m_Server->Start(argv, m_Dir.Path(), true)) {
        m_Why = "the server did not start";
        return false;
    }
    // Its output ends before that when it cannot start (an empty line is
    // no end where the server goes on).
    std::string log;
    for (;;) {
        std::string line = m_Server->ReadOutputLine();
        if (line.find(READY) != std::string::npos)
            break;
        if (line.empty() && m_Server->WaitForExit(1)) {
            m_Why = "the server did not start: " + log + m_Dir.Read("server.log");
            m_Server.reset();
            return false;
        }
        log += line + "\n";
    }
    m_Running = true;
    return true;
}

// As pg_ctl's immediate shutdown: SIGQUIT to the server, which passes it on
// to its sessions; the shell ends once they all have.
bool PostgresServer::Stop()
{
    if (!m_Running)
        return false;
    // The shell's end is the server's: its log has ended.
    std::istringstream lock(m_Dir.Read("data/postmaster.pid"));
    pid_t server = 0;
    bool signalled =
        !m_Server->HasExited() && lock >> server && server > 0 && kill(server, SIGQUIT) == 0;
    m_Server->Wait();
    m_Server.reset();
    m_Running = false;
    return signalled;
}

std::string PostgresServer::Url(const std::string& password, const std::string& role) const
{
    return std::string("postgresql://") + role + (password.empty() ? "" : ":" + password) +
           "@/postgres?host=" + m_Dir.Path() + "&port=" + std::to_string(m_Port);
}

std::string PostgresServer::Query(const std::string& sql) const
{
    // -X skips the user's psqlrc, which could change the format. Errors go to standard error, so a
    // failed statement returns no message here.
    ProcessResult result = RunProcess({"/usr/bin/psql", Url(), "-X", "-At", "-c", sql}, "/");
    return result.out;
}
