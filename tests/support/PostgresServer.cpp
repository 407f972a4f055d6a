#include "PostgresServer.h"

#include <glob.h>
#include <pwd.h>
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
        bin = found.gl_pathv[found.gl_pathc - 1];
        bin.resize(bin.size() - std::string("/initdb").size());
    }
    globfree(&found);
    return bin;
}

// The folder belongs to whoever runs the server.
bool GiveToServer(const std::string& path)
{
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

bool PostgresServer::Start()
{
    // One-word options for the server: its socket in the scratch folder, no
    // TCP listener but with TLS, and no fsync (a test's data need not
    // outlive the machine; it does outlive an immediate shutdown).
    std::string options = "-k" + m_Dir.Path() + " -cfsync=off -p" + std::to_string(m_Port);
    if (m_Tls)
        options +=
            " -clisten_addresses=127.0.0.1 -cssl=on -cssl_cert_file=" + m_Dir.File("server.crt") +
            " -cssl_key_file=" + m_Dir.File("server.key");
    else
        options += " -clisten_addresses=";
    std::vector<std::string> argv = {Program("pg_ctl"),
                                     "-D",
                                     m_Dir.File("data"),
                                     "-l",
                                     m_Dir.File("server.log"),
                                     "-w",
                                     "-t",
                                     "60",
                                     "-o",
                                     options,
                                     "start"};
    ChildProcess child;
    m_Running = child.Start(argv, m_Dir.Path(), true) && child.Wait().status == 0;
    if (!m_Running)
        m_Why = "the server did not start: " + m_Dir.Read("server.log");
    return m_Running;
}

bool PostgresServer::Stop()
{
    bool stopped = Run("pg_ctl", "-D " + m_Dir.File("data") + " -m immediate -w -t 60 stop");
    m_Running = !stopped;
    return stopped;
}

std::string PostgresServer::Url(const std::string& password, const std::string& role) const
{
    return std::string("postgresql://") + role + (password.empty() ? "" : ":" + password) +
           "@/postgres?host=" + m_Dir.Path() + "&port=" + std::to_string(m_Port);
}

std::string PostgresServer::Query(const std::string& sql) const
{
    ProcessResult result = RunProcess({"/usr/bin/psql", Url(), "-X", "-At", "-c", sql}, "/");
    return result.out;
}
