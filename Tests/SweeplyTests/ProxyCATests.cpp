#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/MainQueue.hpp"
#include "CaptureFakes.hpp"
#include "Capture/ProxyCA.hpp"
#include "Model/Shell.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}
unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A real self-signed authority, made once with the openssl tool.
const CAPair& testPair() {
    static const CAPair pair = [] {
        TempDir dir;
        const std::string made = makeTestAuthority(dir.path, "Test capture CA");
        EXPECT_TRUE(made.empty()) << made;
        return CAPair{fileText(dir / "c.pem"), fileText(dir / "k.pem")};
    }();
    return pair;
}

struct CARig {
    TempDir tmp;
    fs::path data = tmp.path / "data";
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::atomic<int> rootReads = 0;
    std::string roots = "-----BEGIN CERTIFICATE-----\nUk9PVA==\n-----END CERTIFICATE-----\n";
    std::string certutil = "/usr/bin/certutil";

    KeychainProxyCA store() {
        return KeychainProxyCA({.dir = data,
                                .main = main,
                                .home = tmp.path.string(),
                                .roots =
                                    [this] {
                                        ++rootReads;
                                        return roots;
                                    },
                                .certutil = certutil,
                                .nssdb = tmp.path / "nssdb"});
    }
    fs::path pairFile() const { return data / "keys" / "proxy-ca.json"; }

    // Saves and waits for the completion on the main queue.
    std::optional<CAFailure> save(KeychainProxyCA& s, const CAPair& p) const {
        std::optional<std::optional<CAFailure>> result;
        s.save(p.certPEM, p.keyPEM, [&](std::optional<CAFailure> f) { result = f; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!result && std::chrono::steady_clock::now() < end) {
            main->drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(result.has_value()) << "save never completed";
        return result.value_or(CAFailure::system("never completed"));
    }
};

struct CAStore : ::testing::Test, CARig {};

TEST_F(CAStore, loadTellsNothingStoredFromAStoreItCannotRead) {
    struct Case {
        const char* name;
        std::function<void(CARig&)> arrange;
        bool error;
        bool leftInPlace;
    };
    const Case cases[] = {
        {"nothing stored", [](CARig&) {}, false, false},
        {"the pair is a folder", [](CARig& t) { fs::create_directories(t.pairFile()); }, true, true},
        // Neither waited on nor read without end.
        {"the pair is a pipe",
         [](CARig& t) {
             fs::create_directories(t.pairFile().parent_path());
             ASSERT_EQ(::mkfifo(t.pairFile().c_str(), 0600), 0);
         },
         true, true},
        {"the pair links to /dev/zero",
         [](CARig& t) {
             fs::create_directories(t.pairFile().parent_path());
             fs::create_symlink("/dev/zero", t.pairFile());
         },
         true, true},
        {"keys is a file",
         [](CARig& t) {
             fs::create_directories(t.data);
             writeText(t.data / "keys", "x");
         },
         true, false},
        {"not JSON",
         [](CARig& t) {
             fs::create_directories(t.pairFile().parent_path());
             writeText(t.pairFile(), "{cert");
         },
         false, true},
        {"no key",
         [](CARig& t) {
             fs::create_directories(t.pairFile().parent_path());
             writeText(t.pairFile(), R"({"cert":"C"})");
         },
         false, true},
    };
    for (const auto& c : cases) {
        CARig t;
        c.arrange(t);
        auto s = t.store();
        const auto loaded = s.load();
        EXPECT_EQ(loaded.pair, std::nullopt) << c.name;
        EXPECT_EQ(loaded.error.has_value(), c.error) << c.name;
        if (c.error) {
            EXPECT_TRUE(loaded.error->starts_with("Couldn't read the stored capture certificate: "))
                << c.name;
        }
        if (c.leftInPlace) {
            EXPECT_TRUE(fs::exists(t.pairFile())) << c.name;
        }
        EXPECT_EQ(t.rootReads, 0) << c.name;
    }
}

TEST_F(CAStore, savedPairLoadsAndLoadRepairsThePemFiles) {
    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    EXPECT_EQ(fileText(s.caPath()), testPair().certPEM);
    EXPECT_EQ(fileText(s.bundlePath()), testPair().certPEM + roots);
    EXPECT_EQ(fileText(s.caPath()).find("PRIVATE"), std::string::npos);

    // Matching file: nothing is read or written.
    const int reads = rootReads;
    struct stat before {
    }, after{};
    ::stat(s.caPath().c_str(), &before);
    EXPECT_EQ(s.load().pair, testPair());
    ::stat(s.caPath().c_str(), &after);
    EXPECT_EQ(rootReads, reads);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Missing, then different: both files are written again.
    fs::remove(s.caPath());
    fs::remove(s.bundlePath());
    EXPECT_EQ(s.load().pair, testPair());
    EXPECT_EQ(fileText(s.caPath()), testPair().certPEM);
    EXPECT_EQ(fileText(s.bundlePath()), testPair().certPEM + roots);
    writeText(s.caPath(), "other");
    EXPECT_EQ(s.load().pair, testPair());
    EXPECT_EQ(fileText(s.caPath()), testPair().certPEM);
    EXPECT_EQ(rootReads, reads + 2);

    // A file that cannot be replaced: the pair still comes back.
    fs::remove(s.caPath());
    fs::create_directories(fs::path(s.caPath()) / "in-the-way");
    EXPECT_EQ(s.load().pair, testPair());
}

// The mend: the new pair is written in full before it replaces the old, so a failed save keeps the key.
TEST_F(CAStore, aSaveThatCannotWriteKeepsTheStoredPair) {
    auto s = store();
    ASSERT_EQ(save(s, {"CERT-1\n", "KEY-1"}), std::nullopt);

    // Files may grow to 64 bytes only; the new pair is larger, so its write fails part-way.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto failure = save(s, {"CERT-2\n", std::string(1000, 'k')});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, CAFailure::Kind::system);
    EXPECT_EQ(s.load().pair, (CAPair{"CERT-1\n", "KEY-1"}));
    EXPECT_EQ(fileText(s.caPath()), "CERT-1\n"); // the files were not touched either
    for (const auto& e : fs::directory_iterator(pairFile().parent_path()))
        EXPECT_EQ(e.path().filename(), "proxy-ca.json"); // no temporary left behind
}

TEST_F(CAStore, theKeyIsPrivateWhateverTheUmask) {
    const mode_t oldMask = ::umask(0);
    auto s = store();
    const auto failure = save(s, testPair());
    ::umask(oldMask);
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(pairFile().parent_path()), 0700u);
    EXPECT_EQ(mode(pairFile()), 0600u);
    EXPECT_EQ(mode(s.caPath()), 0600u);
    EXPECT_EQ(CAFiles::decodePair(fileText(pairFile())), testPair());
    // Saving again replaces the file: the old one is never written in place.
    struct stat before {
    }, after{};
    ::stat(pairFile().c_str(), &before);
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    ::stat(pairFile().c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(CAStore, withoutRootCertificatesSaveFailsAfterWritingBothFiles) {
    roots.clear();
    auto s = store();
    const auto failure = save(s, {"CERT", "KEY"});
    EXPECT_EQ(failure,
              CAFailure::ca("Couldn't read the system's root certificates; terminal tools may reject HTTPS."));
    EXPECT_EQ(s.load().pair, (CAPair{"CERT", "KEY"}));
    EXPECT_EQ(fileText(s.caPath()), "CERT");
    EXPECT_EQ(fileText(s.bundlePath()), "CERT\n");
}

TEST_F(CAStore, onlyAStrictPemCertificateCanBeTrusted) {
    std::string crlf;
    for (char ch : testPair().certPEM) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool certificate;
    };
    const Case cases[] = {
        {"the engine's certificate", testPair().certPEM, true},
        {"no file", std::nullopt, false},
        {"CRLF lines", crlf, false},
        {"not Base64", "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n", false},
        {"Base64, not a certificate", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n",
         false},
    };
    for (const auto& c : cases) {
        CARig t;
        fs::create_directories(t.data);
        if (c.file) writeText(t.data / "proxy-ca.pem", *c.file);
        auto s = t.store();
        EXPECT_EQ(s.certificate().has_value(), c.certificate) << c.name;
        if (c.certificate) continue;
        EXPECT_EQ(s.trust(), CAFailure::ca("Start capture once to create the certificate.")) << c.name;
        EXPECT_FALSE(s.isTrusted()) << c.name;
        EXPECT_FALSE(fs::exists(t.tmp.path / "nssdb")) << c.name; // nothing changed
    }
}

// The real certutil against a database of the test's own.
TEST_F(CAStore, trustAddsTheCertificateToTheUsersNssDatabaseAndRemoveTakesItAway) {
    ASSERT_EQ(::access(certutil.c_str(), X_OK), 0) << "scripts/setup installs certutil";
    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    EXPECT_FALSE(s.isTrusted());
    ASSERT_EQ(s.trust(), std::nullopt); // makes the database first
    EXPECT_TRUE(fs::exists(tmp.path / "nssdb" / "cert9.db"));
    EXPECT_EQ(mode(tmp.path / "nssdb"), 0700u);
    EXPECT_TRUE(s.isTrusted());
    EXPECT_EQ(s.trust(), std::nullopt); // again: renews it
    EXPECT_TRUE(s.isTrusted());

    EXPECT_EQ(s.remove(), std::nullopt);
    EXPECT_FALSE(s.isTrusted());
    EXPECT_FALSE(fs::exists(pairFile()));
    EXPECT_FALSE(fs::exists(s.caPath()));
    EXPECT_FALSE(fs::exists(s.bundlePath()));
    EXPECT_EQ(s.load().pair, std::nullopt);
    const auto listed =
        Shell::run({certutil, "-L", "-d", "sql:" + (tmp.path / "nssdb").string()}, std::nullopt, 10);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->out.find("Sweeply capture CA"), std::string::npos);
    EXPECT_EQ(s.remove(), std::nullopt); // nothing left: still fine
}

// Firefox keeps a database per profile; trust reaches every profile that has one, and only those: in
// ~/.mozilla/firefox, in ~/.config/mozilla/firefox (where a recent release makes a fresh one) and
// wherever a profiles.ini names one.
TEST_F(CAStore, trustReachesEveryFirefoxProfileAndRemoveLeavesNone) {
    ASSERT_EQ(::access(certutil.c_str(), X_OK), 0) << "scripts/setup installs certutil";
    const auto profiles = tmp.path / ".mozilla" / "firefox";
    const auto fresh = tmp.path / ".config" / "mozilla" / "firefox";
    auto makeDatabase = [&](const fs::path& folder) {
        fs::create_directories(folder);
        const auto made = Shell::run({certutil, "-N", "-d", "sql:" + folder.string(), "--empty-password"},
                                     std::nullopt, 10);
        ASSERT_TRUE(made && made->status == 0);
    };
    auto makeProfile = [&](const std::string& name) { makeDatabase(profiles / name); };
    makeProfile("abcd.default-esr");
    makeProfile("wxyz.work");
    makeDatabase(fresh / "efgh.default-esr");
    makeDatabase(tmp.path / "elsewhere");
    writeText(fresh / "profiles.ini", "[Profile0]\nName=default-esr\nIsRelative=1\nPath=efgh.default-esr\n\n"
                                      "[Profile1]\nName=away\nIsRelative=0\nPath=" + (tmp.path / "elsewhere").string() + "\n");
    fs::create_directories(profiles / "never.started"); // no database yet: Firefox makes its own
    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    const auto nick = KeychainProxyCA::nickname(*s.certificate());
    auto holds = [&](const fs::path& db) {
        const auto r = Shell::run({certutil, "-L", "-d", "sql:" + db.string(), "-n", nick}, std::nullopt, 10);
        return r && r->status == 0;
    };
    ASSERT_EQ(s.trust(), std::nullopt);
    EXPECT_TRUE(holds(tmp.path / "nssdb"));
    EXPECT_TRUE(holds(profiles / "abcd.default-esr"));
    EXPECT_TRUE(holds(profiles / "wxyz.work"));
    EXPECT_TRUE(holds(fresh / "efgh.default-esr"));
    EXPECT_TRUE(holds(tmp.path / "elsewhere"));
    EXPECT_FALSE(fs::exists(profiles / "never.started" / "cert9.db"));
    EXPECT_TRUE(s.isTrusted());
    EXPECT_EQ(s.firefoxStores(), 4u); // the never-started profile is not counted

    makeProfile("new.profile"); // a profile made since is not trusted yet
    EXPECT_FALSE(s.isTrusted());
    ASSERT_EQ(s.trust(), std::nullopt);
    EXPECT_TRUE(s.isTrusted());

    ASSERT_EQ(s.remove(), std::nullopt);
    for (const auto& db : {tmp.path / "nssdb", profiles / "abcd.default-esr", profiles / "wxyz.work",
                           profiles / "new.profile", fresh / "efgh.default-esr", tmp.path / "elsewhere"})
        EXPECT_FALSE(holds(db)) << db;
}

TEST_F(CAStore, withoutCertutilTrustIsUnavailable) {
    certutil = (tmp.path / "no-certutil").string();
    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    EXPECT_EQ(s.trust(), CAFailure::ca("Trusting the certificate needs certutil, which is not installed."));
    EXPECT_FALSE(s.isTrusted());
    EXPECT_EQ(s.remove(), std::nullopt); // the files still go
    EXPECT_FALSE(fs::exists(pairFile()));
}

// The certificate is checked by the certificates module: without it nothing is trusted, and trusting or
// removing fails naming the module while the files stay for when it is back.
TEST_F(CAStore, withoutTheCertificatesModuleTrustAndRemovalFailNamingItAndKeepTheFiles) {
    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    {
        const WithoutCertificatesModule missing;
        EXPECT_EQ(s.certificate(), std::nullopt);
        EXPECT_FALSE(s.isTrusted());
        const auto trusted = s.trust();
        ASSERT_TRUE(trusted);
        EXPECT_EQ(trusted->kind, CAFailure::Kind::system);
        EXPECT_NE(trusted->message.find(WithoutCertificatesModule::file), std::string::npos) << trusted->message;
        EXPECT_FALSE(fs::exists(tmp.path / "nssdb"));
        const auto removed = s.remove();
        ASSERT_TRUE(removed);
        EXPECT_TRUE(removed->message.starts_with("Couldn't remove the certificate's trust.")) << removed->message;
        EXPECT_NE(removed->message.find(WithoutCertificatesModule::file), std::string::npos) << removed->message;
        EXPECT_TRUE(fs::exists(pairFile()));
        EXPECT_TRUE(fs::exists(s.caPath()));
        EXPECT_TRUE(fs::exists(s.bundlePath()));
        // With no certificate stored there is nothing to check: the module is not needed.
        CARig empty;
        auto none = empty.store();
        EXPECT_EQ(none.trust(), CAFailure::ca("Start capture once to create the certificate."));
        EXPECT_EQ(none.remove(), std::nullopt);
    }
    ASSERT_TRUE(s.certificate());
    EXPECT_EQ(KeychainProxyCA::nickname(*s.certificate()).size(), std::string("Sweeply capture CA ").size() + 16);
    EXPECT_EQ(s.remove(), std::nullopt);
    EXPECT_FALSE(fs::exists(s.caPath()));
}

TEST_F(CAStore, aFailedTrustRemovalRemovesNothing) {
    // A certutil that lists the certificate but refuses to delete it, logging its arguments.
    const auto log = tmp.path / "certutil.log";
    certutil = (tmp.path / "certutil").string();
    writeText(certutil,
              "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n[ \"$1\" = -D ] && exit 3\nexit 0\n");
    fs::permissions(certutil, fs::perms::owner_all);
    fs::create_directories(tmp.path / "nssdb");
    writeText(tmp.path / "nssdb" / "cert9.db", "");

    auto s = store();
    ASSERT_EQ(save(s, testPair()), std::nullopt);
    EXPECT_TRUE(s.isTrusted());
    EXPECT_EQ(s.remove(), CAFailure::ca("Couldn't remove the certificate's trust (error 3)."));
    EXPECT_TRUE(fs::exists(pairFile()));
    EXPECT_TRUE(fs::exists(s.caPath()));
    EXPECT_TRUE(fs::exists(s.bundlePath()));

    const auto nick = KeychainProxyCA::nickname(*s.certificate());
    const std::string db = "sql:" + (tmp.path / "nssdb").string();
    EXPECT_EQ(fileText(log), "-L -d " + db + " -n " + nick + "\n-L -d " + db + " -n " + nick + "\n-D -d " +
                                 db + " -n " + nick + "\n");
}

} // namespace
