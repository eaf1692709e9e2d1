#include "Capture/ProxyCA.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "Browser/FirefoxProfileRoots.hpp"
#include "Capture/CertificatesModule.hpp"
#include "Model/Shell.hpp"
#include "Model/Store.hpp"

namespace sweeply {

namespace fs = std::filesystem;

namespace {

constexpr double toolTimeout = 10;
constexpr const char* noRoots = "Couldn't read the system's root certificates; terminal tools may reject HTTPS.";
constexpr const char* noCertificate = "Start capture once to create the certificate.";
constexpr const char* noCertutil = "Trusting the certificate needs certutil, which is not installed.";

enum class Read { ok, missing, failed };

// The whole of a system file, which may well be a link; `missing` only when it does not exist.
Read readFile(const fs::path& path, std::string& out, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? Read::missing : Read::failed;
    }
    out.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return Read::failed;
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return Read::ok;
}

std::string describe(const fs::filesystem_error& e) {
    std::string text = e.code().message();
    if (!e.path1().empty()) text += " (" + e.path1().string() + ")";
    return text;
}

// Both PEM files, each replaced atomically; the bundle is not written when the certificate fails.
std::optional<std::string> writeFiles(const fs::path& dir, const std::string& certPEM,
                                      const std::string& roots) {
    try {
        const Store store{dir};
        store.saveText(certPEM, KeychainProxyCA::caFile);
        store.saveText(CAFiles::bundle(certPEM, roots), KeychainProxyCA::bundleFile);
        return std::nullopt;
    } catch (const fs::filesystem_error& e) {
        return describe(e);
    }
}

// What a failed certutil run says, for the user.
std::string toolFailure(const std::optional<ShellResult>& r) {
    if (!r) return "certutil could not be started";
    if (r->timedOut) return "certutil did not finish";
    std::string last;
    std::istringstream lines(r->err.empty() ? r->out : r->err);
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last.empty() ? "certutil exited with status " + std::to_string(r->status) : last;
}

bool succeeded(const std::optional<ShellResult>& r) {
    return r && !r->timedOut && r->status == 0;
}

} // namespace

KeychainProxyCA::KeychainProxyCA(ProxyCASetup setup) : setup_(std::move(setup)) {
    if (setup_.nssdb.empty()) setup_.nssdb = fs::path(setup_.home) / ".pki" / "nssdb";
    if (setup_.firefoxProfiles.empty())
        for (const auto& root : firefoxProfileRoots(setup_.home, setup_.configHome)) setup_.firefoxProfiles.emplace_back(root);
    if (!setup_.roots) setup_.roots = systemRoots;
}

std::string KeychainProxyCA::caPath() const {
    return (setup_.dir / caFile).string();
}

std::string KeychainProxyCA::bundlePath() const {
    return (setup_.dir / bundleFile).string();
}

fs::path KeychainProxyCA::pairPath() const {
    return setup_.dir / keysFolder / pairFile;
}

std::string KeychainProxyCA::systemRoots() {
    // Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine and Arch.
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
        std::string text;
        int err = 0;
        if (readFile(path, text, err) == Read::ok && !text.empty()) return text;
    }
    return {};
}

CALoad KeychainProxyCA::load() {
    // The stored files are data files: read the one checked way (no link, no pipe, bounded).
    const auto path = pairPath();
    std::string why;
    const auto text = Store{path.parent_path()}.readAll(path.filename().string(), &why);
    if (!text) {
        // Only a file that is not there is "none" (a file in place of its folder is not).
        if (why == std::generic_category().message(ENOENT)) return {};
        // Never taken for "none": a new authority would replace the one the user trusts.
        return {.error = "Couldn't read the stored capture certificate: " + why + "."};
    }
    auto pair = CAFiles::decodePair(*text);
    if (!pair) return {}; // left in place; the next save replaces it
    if (Store{setup_.dir}.readAll(caFile) == pair->certPEM) return {.pair = pair};
    writeFiles(setup_.dir, pair->certPEM, setup_.roots()); // repairs what it can; the pair is good anyway
    return {.pair = pair};
}

void KeychainProxyCA::save(std::string certPEM, std::string keyPEM, Saved done) {
    std::thread([dir = setup_.dir, main = setup_.main, roots = setup_.roots, pairPath = pairPath(),
                 pair = CAPair{std::move(certPEM), std::move(keyPEM)}, done = std::move(done)] {
        const auto finish = [&](std::optional<CAFailure> failure) {
            if (main) main->post([done, failure] { done(failure); });
        };
        try {
            Store{dir}.ensureDir();
            // Written beside the old pair and renamed over it: a failure leaves the old pair whole.
            Store{pairPath.parent_path()}.saveText(CAFiles::encodePair(pair), pairPath.filename().string());
        } catch (const fs::filesystem_error& e) {
            finish(CAFailure::system(describe(e)));
            return;
        }
        const std::string rootText = roots();
        if (auto failed = writeFiles(dir, pair.certPEM, rootText)) {
            finish(CAFailure::system(*failed));
            return;
        }
        finish(rootText.empty() ? std::optional(CAFailure::ca(noRoots)) : std::nullopt);
    }).detach();
}

std::optional<Bytes> KeychainProxyCA::certificate() const {
    return certificate(nullptr);
}

std::optional<Bytes> KeychainProxyCA::certificate(std::string* moduleError) const {
    const auto text = Store{setup_.dir}.readAll(caFile);
    if (!text) return std::nullopt;
    auto der = CAFiles::pemBody(*text);
    if (!der || der->empty()) return std::nullopt;
    const auto* certs = CertificatesModule::api(moduleError);
    if (!certs || certs->certificateLength(der->data(), der->size()) == 0) return std::nullopt;
    return der;
}

std::string KeychainProxyCA::nickname(const Bytes& der) {
    const auto* certs = CertificatesModule::api();
    if (!certs) return {};
    const auto md = certs->sha256(der.data(), der.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "Sweeply capture CA ";
    for (std::size_t i = 0; i < 8 && i < md.size(); ++i) {
        name += hex[md[i] >> 4];
        name += hex[md[i] & 15];
    }
    return name;
}

bool KeychainProxyCA::certutilUsable() const {
    return !setup_.certutil.empty() && ::access(setup_.certutil.c_str(), X_OK) == 0;
}

bool KeychainProxyCA::databaseExists() const {
    std::error_code ec;
    return fs::is_regular_file(setup_.nssdb / "cert9.db", ec);
}

std::vector<fs::path> KeychainProxyCA::firefoxDatabases() const {
    std::vector<fs::path> out;
    // A profile never started has no database yet; Firefox makes it, with our authority missing.
    const auto add = [&](const fs::path& folder) {
        std::error_code e;
        if (!fs::is_symlink(folder, e) && fs::is_directory(folder, e) && fs::is_regular_file(folder / "cert9.db", e) &&
            std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    };
    for (const auto& root : setup_.firefoxProfiles) {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
        std::ifstream ini(root / "profiles.ini", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
        for (const auto& folder : firefoxProfileFolders(root.string(), text)) add(folder);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool KeychainProxyCA::holds(const fs::path& db, const std::string& nick) const {
    return succeeded(Shell::run({setup_.certutil, "-L", "-d", "sql:" + db.string(), "-n", nick}, std::nullopt,
                                toolTimeout));
}

bool KeychainProxyCA::isTrusted() {
    const auto der = certificate();
    if (!der || !certutilUsable() || !databaseExists()) return false;
    const auto nick = nickname(*der);
    if (!holds(setup_.nssdb, nick)) return false;
    for (const auto& db : firefoxDatabases())
        if (!holds(db, nick)) return false;
    return true;
}

std::optional<CAFailure> KeychainProxyCA::trust() {
    std::string moduleError;
    const auto der = certificate(&moduleError);
    if (!moduleError.empty()) return CAFailure::system(moduleError);
    if (!der) return CAFailure::ca(noCertificate);
    if (!certutilUsable()) return CAFailure::ca(noCertutil);
    const std::string db = "sql:" + setup_.nssdb.string();
    if (!databaseExists()) {
        // A fresh account has none until a browser made it; certutil makes one the same way.
        for (const auto& folder : {setup_.nssdb.parent_path(), setup_.nssdb}) {
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return CAFailure::system(std::string(std::strerror(errno)) + " (" + folder.string() + ")");
        }
        const auto made =
            Shell::run({setup_.certutil, "-N", "-d", db, "--empty-password"}, std::nullopt, toolTimeout);
        if (!succeeded(made)) return CAFailure::system(toolFailure(made));
    }
    // "C,,": a trusted authority for servers; adding the same certificate again renews its trust.
    std::vector<fs::path> databases{setup_.nssdb};
    for (auto& profile : firefoxDatabases()) databases.push_back(std::move(profile));
    for (const auto& each : databases) {
        const auto added = Shell::run({setup_.certutil, "-A", "-d", "sql:" + each.string(), "-n", nickname(*der), "-t",
                                       "C,,", "-i", caPath()},
                                      std::nullopt, toolTimeout);
        if (!succeeded(added)) return CAFailure::system(toolFailure(added));
    }
    return std::nullopt;
}

std::optional<CAFailure> KeychainProxyCA::remove() {
    std::string moduleError;
    const auto der = certificate(&moduleError);
    // Without the module the trust cannot be found: the files stay, so that a later removal still can.
    if (!moduleError.empty()) return CAFailure::ca("Couldn't remove the certificate's trust. " + moduleError);
    if (der && certutilUsable()) {
        const std::string nick = nickname(*der);
        std::vector<fs::path> databases;
        if (databaseExists()) databases.push_back(setup_.nssdb);
        for (auto& profile : firefoxDatabases()) databases.push_back(std::move(profile));
        for (const auto& db : databases) {
            if (!holds(db, nick)) continue;
            const auto r = Shell::run({setup_.certutil, "-D", "-d", "sql:" + db.string(), "-n", nick}, std::nullopt,
                                      toolTimeout);
            if (!succeeded(r)) {
                const int status = r ? r->status : -1;
                return CAFailure::ca("Couldn't remove the certificate's trust (error " + std::to_string(status) + ").");
            }
        }
    }
    std::error_code ec;
    fs::remove(pairPath(), ec);
    fs::remove(setup_.dir / caFile, ec);
    fs::remove(setup_.dir / bundleFile, ec);
    return std::nullopt;
}

} // namespace sweeply
