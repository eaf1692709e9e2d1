// The capture set-up sheet: its texts and states, the QR code phones scan, the certificate's
// fingerprint, and the launcher for terminals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <QAbstractButton>
#include <QByteArray>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Capture/CAFiles.hpp"
#include "Capture/CAFingerprint.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/QrCode.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/TerminalLauncher.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "KitApp.hpp"
#include "Model/Shell.hpp"
#include "Panes/Network/Requests/CaptureSetupSheet.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const char* const zbarimg = "/usr/bin/zbarimg";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What a QR reader makes of the picture; absent when no reader is installed.
std::optional<std::string> decode(const QImage& image, const TempDir& dir) {
    if (::access(zbarimg, X_OK) != 0) return std::nullopt;
    const auto png = dir / "code.png";
    EXPECT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    const auto r = Shell::run({zbarimg, "--raw", "-q", png}, std::nullopt, 30);
    if (!r || r->status != 0) return std::string("<unreadable>");
    auto text = r->out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

} // namespace

TEST(CaptureSetupTexts, eachApprovalStateHasItsOwnElement) {
    using Kind = CaptureSetup::HelperElement::Kind;
    struct Case {
        HelperApproval approval;
        Kind kind;
        std::string text;
        std::optional<std::string> button;
    };
    const Case cases[] = {
        {HelperApproval::enabled, Kind::remove,
         "Sweeply's helper switches the proxy and puts your settings back when capture stops or Sweeply quits.",
         "Remove helper"},
        {HelperApproval::requiresApproval, Kind::install, "Sweeply's helper is installed but not running.",
         "Start helper"},
        {HelperApproval::notRegistered, Kind::install,
         "Sweeply needs its helper to switch the desktop's proxy.", "Install helper"},
        {HelperApproval::unavailable, Kind::note,
         "This desktop has no proxy settings (GNOME or KDE) for Sweeply to switch.", std::nullopt},
        {HelperApproval::refusing, Kind::note,
         "Sweeply's helper refuses Sweeply: Sweeply runs with a debugger or injected libraries.", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto e = CaptureSetup::helperElement(c.approval, "Sweeply runs with a debugger or injected libraries");
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.button, c.button) << c.text;
    }
}

// The line claims trust only in the stores that hold the authority.
TEST(CaptureSetupTexts, certificateLineNamesTheStoresTrusted) {
    struct Case {
        bool trusted;
        std::size_t firefox;
        std::string line;
    };
    const Case cases[] = {
        {false, 0, "Sweeply makes its certificate on the first capture. Trust it to decrypt HTTPS."},
        {false, 2, "Sweeply makes its certificate on the first capture. Trust it to decrypt HTTPS."},
        {true, 0, "Sweeply's certificate is trusted in Chromium on this computer. Firefox has no profile with a "
                  "certificate store yet: start Firefox once, then trust the certificate again."},
        {true, 1, "Sweeply's certificate is trusted in Chromium and Firefox on this computer."},
        {true, 3, "Sweeply's certificate is trusted in Chromium and in 3 Firefox profiles on this computer."},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureSetup::certificateLine(c.trusted, c.firefox), c.line);
}

// Where the desktop has no proxy settings, or the helper turns the app away, routing its apps is neither
// on nor to be turned on.
TEST(CaptureSetupTexts, routeToggleOnlyWhereThereAreSettingsToSwitch) {
    using Toggle = CaptureSetup::RouteToggle;
    struct Case {
        HelperApproval approval;
        bool on;
        Toggle toggle;
    };
    const Case cases[] = {
        {HelperApproval::enabled, true, {true, true}},
        {HelperApproval::notRegistered, false, {false, true}},
        {HelperApproval::requiresApproval, true, {true, true}},
        {HelperApproval::unavailable, true, {false, false}},
        {HelperApproval::unavailable, false, {false, false}},
        {HelperApproval::refusing, true, {false, false}}, // nothing is switched; the helper's row says why
        {HelperApproval::refusing, false, {false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureSetup::routeToggle(c.approval, c.on), c.toggle) << int(c.approval);
}

TEST(CaptureSetupTexts, outcomesOfTheSheetsActions) {
    struct Case {
        const char* name;
        ActionOutcome got, expected;
    };
    const Case cases[] = {
        {"terminal opened", CaptureSetup::terminalOutcome(true), ActionOutcome::done()},
        {"terminal not opened", CaptureSetup::terminalOutcome(false),
         ActionOutcome::fail("Terminal could not be opened.")},
        {"trusted", CaptureSetup::certificateOutcome(std::nullopt, "Certificate trusted"),
         ActionOutcome::done("Certificate trusted")},
        // The error line says why; the button only marks the failure.
        {"not trusted", CaptureSetup::certificateOutcome("Start capture once to create the certificate.", "x"),
         ActionOutcome::fail()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(CaptureSetupTexts, phoneBlockOnlyWhileCapturingWithAnAddress) {
    const std::optional<std::string> a = "192.168.1.20";
    EXPECT_FALSE(CaptureSetup::phone(CaptureState::idle(), a));
    EXPECT_FALSE(CaptureSetup::phone(CaptureState::starting(), a));
    EXPECT_FALSE(CaptureSetup::phone(CaptureState::failed("x"), a));
    EXPECT_FALSE(CaptureSetup::phone(CaptureState::capturing(9091, std::nullopt), std::nullopt));

    const auto p = CaptureSetup::phone(CaptureState::capturing(9091, a), a);
    ASSERT_TRUE(p);
    EXPECT_EQ(CaptureSetup::certURL(*p), "http://192.168.1.20:9091/cert");
    EXPECT_EQ(CaptureSetup::proxyLine(*p), "Proxy: 192.168.1.20 port 9091");
    const auto steps = CaptureSetup::phoneSteps(*p);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[2], "3. Open http://192.168.1.20:9091/cert (or scan the code) and install the certificate.");
    EXPECT_NE(steps[3].find("turn on Sweeply Proxy CA."), std::string::npos);
}

TEST(CaptureSetupTexts, lanNoteOnlyForTurningOnWithoutAnAddress) {
    EXPECT_EQ(CaptureSetup::lanNote(true, std::nullopt), "No local network address found.");
    EXPECT_EQ(CaptureSetup::lanNote(true, "10.0.0.2"), std::nullopt);
    EXPECT_EQ(CaptureSetup::lanNote(false, std::nullopt), std::nullopt);
}

TEST(QrCode, imageIsEightPixelsAModuleWithAQuietZone) {
    for (const std::string& text : {std::string("http://10.0.0.2:9091/cert"), std::string(300, 'x'), std::string("caf\xC3\xA9")}) {
        const auto m = QRCode::modules(text);
        ASSERT_TRUE(m) << text;
        const QImage img = QRCode::image(text);
        const int side = (m->width + 2 * QRCode::quietZone) * QRCode::scale;
        EXPECT_EQ(img.size(), QSize(side, side));
        // The top-left finder pattern's corner module is dark, the quiet zone before it light.
        const int corner = QRCode::quietZone * QRCode::scale;
        EXPECT_EQ(qGray(img.pixel(corner, corner)), 0);
        EXPECT_EQ(qGray(img.pixel(corner + 7, corner + 7)), 0);
        EXPECT_EQ(qGray(img.pixel(corner - 1, corner)), 255);
    }
    // More than any symbol holds.
    EXPECT_FALSE(QRCode::modules(std::string(8000, 'x')));
    EXPECT_TRUE(QRCode::image(std::string(8000, 'x')).isNull());
}

TEST(QrCode, decodesBackToTheCertificateAddress) {
    TempDir dir;
    const std::string url = "http://192.168.1.20:9091/cert";
    const auto text = decode(QRCode::image(url), dir);
    if (!text) GTEST_SKIP() << "zbarimg is not installed (scripts/setup installs it)";
    EXPECT_EQ(*text, url);
}

TEST(CAFingerprintTest, matchesTheOpensslToolAndRejectsWhatIsNotOneCertificate) {
    TempDir dir;
    const std::string made = makeTestAuthority(dir.path);
    ASSERT_TRUE(made.empty()) << made;
    const auto tool =
        Shell::run({"/usr/bin/openssl", "x509", "-in", dir / "c.pem", "-noout", "-fingerprint", "-sha256"},
                   std::nullopt, 30);
    ASSERT_TRUE(tool && tool->status == 0);
    // "sha256 Fingerprint=AB:CD:…": pairs split by spaces, a line break halfway.
    std::string expected = tool->out.substr(tool->out.find('=') + 1);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    for (auto& ch : expected)
        if (ch == ':') ch = ' ';
    expected[16 * 3 - 1] = '\n';
    EXPECT_EQ(CAFingerprint::ofFile(dir / "c.pem"), expected);

    const std::string cert = readText(dir / "c.pem");
    struct Case {
        const char* name;
        std::string content;
    };
    auto der = *CAFiles::pemBody(cert);
    der.push_back(0);
    const auto trailing = QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())).toBase64();
    const Case refused[] = {
        {"two certificates", cert + cert},
        {"a certificate with a byte after it",
         "-----BEGIN CERTIFICATE-----\n" + trailing.toStdString() + "\n-----END CERTIFICATE-----\n"},
        {"a key", readText(dir / "k.pem")},
        {"Base64 that is no certificate", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n"},
        {"empty", ""},
    };
    for (const auto& c : refused) {
        std::ofstream(dir / "x.pem", std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(CAFingerprint::ofFile(dir / "x.pem"), std::nullopt) << c.name;
    }
    EXPECT_EQ(CAFingerprint::ofFile(dir / "missing.pem"), std::nullopt);
}

// The code and the fingerprint come from the certificates module: without it there is neither, never a
// made-up one.
TEST(CertificatesModule, withoutItThereIsNoCodeAndNoFingerprint) {
    TempDir dir;
    const std::string made = makeTestAuthority(dir.path);
    ASSERT_TRUE(made.empty()) << made;
    const std::string url = "http://192.168.1.20:9091/cert";
    const Bytes der = *CAFiles::pemBody(readText(dir / "c.pem"));
    {
        const WithoutCertificatesModule missing;
        EXPECT_EQ(QRCode::modules(url), std::nullopt);
        EXPECT_TRUE(QRCode::image(url).isNull());
        EXPECT_EQ(CAFingerprint::ofFile(dir / "c.pem"), std::nullopt);
        EXPECT_EQ(CAFingerprint::text(der), "");
    }
    EXPECT_TRUE(QRCode::modules(url));
    EXPECT_TRUE(CAFingerprint::ofFile(dir / "c.pem"));
    EXPECT_EQ(CAFingerprint::text(der).size(), 32u * 3 - 1);
}

TEST(TerminalLauncherTest, choosesTheDebianAlternativeThenTheDesktopsTerminal) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        std::string desktops;
        std::optional<TerminalLauncher::Terminal> expected;
    };
    const Case cases[] = {
        {"the alternative first", {"x-terminal-emulator", "konsole"}, "KDE",
         TerminalLauncher::Terminal{"/usr/bin/x-terminal-emulator", "-e"}},
        {"GNOME takes the rest after --", {"gnome-terminal"}, "ubuntu:GNOME",
         TerminalLauncher::Terminal{"/usr/bin/gnome-terminal", "--"}},
        {"Xfce takes the rest after -x", {"xfce4-terminal"}, "XFCE",
         TerminalLauncher::Terminal{"/usr/bin/xfce4-terminal", "-x"}},
        {"KDE", {"konsole"}, "KDE", TerminalLauncher::Terminal{"/usr/bin/konsole", "-e"}},
        {"the desktop's terminal is missing", {"konsole"}, "GNOME", std::nullopt},
        {"no desktop named", {"gnome-terminal"}, "", std::nullopt},
        {"a name is matched whole", {"gnome-terminal"}, "GNOME-Flashback-X", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto find = [&c](const std::string& name) -> std::optional<std::string> {
            for (const auto& i : c.installed)
                if (i == name) return "/usr/bin/" + name;
            return std::nullopt;
        };
        EXPECT_EQ(TerminalLauncher::choose(c.desktops, find), c.expected) << c.name;
    }
}

TEST(TerminalLauncherTest, hostileCommandStaysOneArgumentAndRunsExactlyOnce) {
    TempDir dir;
    const std::string out = dir / "ran";
    // Quotes of both kinds, a command substitution, backquotes, a backslash and a line feed.
    const std::string command = "printf '%s|' \"it's\" '$(id)' \"$(echo sub)\" '`x`' 'a\\b' > '" + out +
                                "'; printf 'end\\n' >> '" + out + "'";

    std::vector<std::vector<std::string>> spawned;
    TerminalLauncher::System s;
    s.desktops = "GNOME";
    s.find = [](const std::string& name) -> std::optional<std::string> {
        if (name == "x-terminal-emulator") return "/usr/bin/x-terminal-emulator";
        return std::nullopt;
    };
    s.spawn = [&spawned](const std::vector<std::string>& argv) {
        spawned.push_back(argv);
        return true;
    };
    ASSERT_TRUE(TerminalLauncher::open(command, s));
    ASSERT_EQ(spawned.size(), 1u);
    const std::vector<std::string> expected = {
        "/usr/bin/x-terminal-emulator", "-e", "/bin/sh", "-c", "eval \"$1\"; exec \"${SHELL:-/bin/sh}\"", "sh",
        command};
    EXPECT_EQ(spawned[0], expected);

    // What the terminal runs, run here: the command is evaluated once, as written, and the user's
    // shell (here one that ends at once) takes over.
    std::vector<std::string> inTerminal(spawned[0].begin() + 2, spawned[0].end());
    const auto r = Shell::run(inTerminal, Environment{{"SHELL", "/bin/true"}, {"PATH", "/usr/bin:/bin"}}, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(readText(out), "it's|$(id)|sub|`x`|a\\b|end\n");

    // Nothing to start, or a start that fails.
    s.find = [](const std::string&) { return std::nullopt; };
    EXPECT_FALSE(TerminalLauncher::open(command, s));
    EXPECT_EQ(spawned.size(), 1u);
    s.find = [](const std::string& n) -> std::optional<std::string> { return "/usr/bin/" + n; };
    s.spawn = [](const std::vector<std::string>&) { return false; };
    EXPECT_FALSE(TerminalLauncher::open(command, s));
}

namespace {

// A sheet over a controller whose collaborators answer at once.
struct SetupRig : ::testing::Test {
    FakeTimers timers;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<FakeCA> ca = std::make_shared<FakeCA>();
    std::optional<std::string> lan = "192.168.1.20";
    std::shared_ptr<ProxyController> proxy;
    bool certificateFile = false;
    std::vector<std::string> copies;
    std::vector<std::string> terminals;
    std::optional<std::string> runtimeProblem;

    void SetUp() override {
        test::kitApp();
        ProxyController::Setup s;
        s.engine = runner;
        s.helper = helper;
        s.ca = ca;
        s.config = [] { return Config{}; };
        s.lanIPv4 = [this] { return lan; };
        s.timers = &timers;
        s.store.defaults = std::make_shared<MemoryDefaults>();
        proxy = ProxyController::create(std::move(s));
    }

    std::unique_ptr<CaptureSetupSheet> sheet() {
        CaptureSetupSheet::Deps d;
        d.fileExists = [this](const std::string&) { return certificateFile; };
        d.copy = [this](const std::string& t) { copies.push_back(t); };
        d.openTerminal = [this](const std::string& c) {
            terminals.push_back(c);
            return false;
        };
        d.fingerprint = [this](const std::string&) -> std::optional<std::string> {
            if (!certificateFile) return std::nullopt;
            return "AB CD";
        };
        d.runtimeFolderProblem = [this] { return runtimeProblem; };
        auto s = std::make_unique<CaptureSetupSheet>(proxy, nullptr, std::move(d));
        s->show();
        return s;
    }

    void capture(std::int64_t port = 9091) {
        proxy->start();
        runner->deliver({ProxyEvent::Ready{port, std::nullopt}});
        while (helper->waiting(FakeHelper::Kind::enable)) helper->answer(FakeHelper::Kind::enable);
    }
};

// The texts of the sheet's labels that are shown.
std::vector<std::string> shownTexts(const QWidget& root) {
    std::vector<std::string> out;
    for (auto* l : root.findChildren<QLabel*>())
        if (l->isVisibleTo(&root) && !l->text().isEmpty()) out.push_back(l->text().toStdString());
    return out;
}

bool shows(const QWidget& root, const std::string& text) {
    const auto all = shownTexts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

QAbstractButton* button(const QWidget& root, const QString& label) {
    for (auto* b : root.findChildren<QAbstractButton*>())
        if (b->text() == label || b->accessibleName() == label) return b;
    return nullptr;
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

} // namespace

TEST_F(SetupRig, eachApprovalStateShowsExactlyItsElement) {
    const auto s = sheet();
    const std::string why = "the installed app is not trusted: /opt/Sweeply is writable by others";
    for (auto a : {HelperApproval::enabled, HelperApproval::requiresApproval, HelperApproval::notRegistered,
                   HelperApproval::unavailable, HelperApproval::refusing}) {
        helper->approvalValue = a;
        helper->refusalValue = why;
        proxy->refreshHelperApproval();
        for (auto other : {HelperApproval::enabled, HelperApproval::requiresApproval, HelperApproval::notRegistered,
                           HelperApproval::unavailable, HelperApproval::refusing})
            EXPECT_EQ(shows(*s, CaptureSetup::helperElement(other, why).text), other == a)
                << int(a) << " shown, asked about " << int(other);
        const auto* install = button(*s, "Install helper");
        const auto* startHelper = button(*s, "Start helper");
        const auto* remove = button(*s, "Remove helper");
        EXPECT_EQ(remove && remove->isVisibleTo(s.get()), a == HelperApproval::enabled);
        EXPECT_EQ(install && install->isVisibleTo(s.get()), a == HelperApproval::notRegistered);
        EXPECT_EQ(startHelper && startHelper->isVisibleTo(s.get()), a == HelperApproval::requiresApproval);
    }
}

TEST_F(SetupRig, aRuntimeFolderTheHelperCannotUseIsNamed) {
    const std::string text = "Sweeply can't use /run/user/1000/sweeply: it was made by another user, so …";
    EXPECT_FALSE(shows(*sheet(), text));
    runtimeProblem = text;
    EXPECT_TRUE(shows(*sheet(), text));
}

TEST_F(SetupRig, beforeAnyCaptureOnlyTheStartHintsShow) {
    const auto s = sheet();
    auto texts = shownTexts(*s);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start capture first."), 2);
    // There are no device simulators here: the sheet has no step for them.
    EXPECT_EQ(button(*s, "Install certificate in booted simulators"), nullptr);
    EXPECT_NE(button(*s, "Route apps that use the desktop's proxy settings through Sweeply"), nullptr);
    auto* wifi = s->findChild<QCheckBox*>();
    for (auto* box : s->findChildren<QCheckBox*>())
        if (box->text() == "Allow devices on my local network") wifi = box;
    EXPECT_FALSE(wifi->isEnabled());
    EXPECT_FALSE(s->phoneBlock()->isVisibleTo(s.get()));
    EXPECT_FALSE(button(*s, "Copy env")->isVisibleTo(s.get()));
    EXPECT_FALSE(button(*s, "Remove certificate")->isEnabled()) << "there is no certificate to remove yet";

    // Trusting fails with the store's own words on the error line.
    ca->trustFailure = CAFailure::ca("Start capture once to create the certificate.");
    auto* trust = qobject_cast<QPushButton*>(button(*s, QString::fromUtf8("Trust certificate\u2026")));
    ASSERT_TRUE(trust);
    trust->click();
    texts = shownTexts(*s);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start capture once to create the certificate."), 1);
    // The next operation that clears the error takes the line away.
    ca->trustFailure.reset();
    ca->trusted = true;
    ca->firefox = 1;
    proxy->trustCertificate();
    texts = shownTexts(*s);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start capture once to create the certificate."), 0);
    EXPECT_TRUE(shows(*s, "Sweeply's certificate is trusted in Chromium and Firefox on this computer."));
    // No Firefox profile with a store: Firefox is not claimed.
    ca->firefox = 0;
    proxy->trustCertificate();
    EXPECT_TRUE(shows(*s, CaptureSetup::certificateLine(true, 0)));
    EXPECT_FALSE(trust->isEnabled());
    EXPECT_TRUE(button(*s, "Remove certificate")->isEnabled());
}

TEST_F(SetupRig, phoneBlockWithQrCodeAndFingerprintWhileCapturingOnTheWiFi) {
    certificateFile = true;
    const auto s = sheet();
    capture(9091);
    EXPECT_FALSE(s->phoneBlock()->isVisibleTo(s.get())); // capturing, no devices allowed
    s->setLAN(true);
    ASSERT_TRUE(s->phoneBlock()->isVisibleTo(s.get()));
    EXPECT_TRUE(shows(*s, "Proxy: 192.168.1.20 port 9091"));
    EXPECT_TRUE(shows(*s, "3. Open http://192.168.1.20:9091/cert (or scan the code) and install the certificate."));
    EXPECT_TRUE(shows(*s, "AB CD"));

    QLabel* qr = nullptr;
    for (auto* l : s->findChildren<QLabel*>())
        if (l->accessibleName() == "QR code for the certificate download") qr = l;
    ASSERT_TRUE(qr && qr->isVisibleTo(s.get()));
    EXPECT_EQ(qr->size(), QSize(120, 120));
    TempDir dir;
    // The code as drawn in the sheet, on a white page.
    QImage page(200, 200, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        p.drawPixmap(40, 40, qr->pixmap());
    }
    if (const auto text = decode(page, dir)) EXPECT_EQ(*text, "http://192.168.1.20:9091/cert");

    // Capture stops: the controller clears the address, the block goes.
    proxy->stop();
    while (helper->waiting(FakeHelper::Kind::disable)) helper->answer(FakeHelper::Kind::disable);
    EXPECT_FALSE(s->phoneBlock()->isVisibleTo(s.get()));
}

TEST_F(SetupRig, withoutTheCertificatesModuleThePhoneStepsStayButTheCodeGoes) {
    certificateFile = true;
    const WithoutCertificatesModule missing;
    const auto s = sheet();
    capture(9091);
    s->setLAN(true);
    ASSERT_TRUE(s->phoneBlock()->isVisibleTo(s.get()));
    EXPECT_TRUE(shows(*s, "3. Open http://192.168.1.20:9091/cert (or scan the code) and install the certificate."));
    for (auto* l : s->findChildren<QLabel*>())
        if (l->accessibleName() == "QR code for the certificate download") EXPECT_FALSE(l->isVisibleTo(s.get()));
}

TEST_F(SetupRig, wifiWithoutAnAddressFallsBackOffWithItsNote) {
    const auto s = sheet();
    capture();
    lan.reset();
    s->setLAN(true);
    EXPECT_EQ(s->lanNoteText(), "No local network address found.");
    EXPECT_TRUE(shows(*s, "No local network address found."));
    for (auto* box : s->findChildren<QCheckBox*>())
        if (box->text() == "Allow devices on my local network") EXPECT_FALSE(box->isChecked());
    lan = "10.0.0.7";
    s->setLAN(true);
    EXPECT_EQ(s->lanNoteText(), "");
    EXPECT_TRUE(s->phoneBlock()->isVisibleTo(s.get()));
    lan.reset();
    s->setLAN(true);
    s->setLAN(false);
    EXPECT_EQ(s->lanNoteText(), "");
}

TEST_F(SetupRig, devicesMoveFromAskingToAllowedInOrder) {
    const auto s = sheet();
    capture();
    s->setLAN(true);
    EXPECT_TRUE(shows(*s, "No devices allowed yet."));
    runner->deliver({ProxyEvent::Device{"192.168.1.30"}});
    runner->deliver({ProxyEvent::Device{"192.168.1.31"}});
    std::vector<std::string> asking;
    for (const auto& t : shownTexts(*s))
        if (t.rfind("Device ", 0) == 0) asking.push_back(t);
    EXPECT_EQ(asking, (std::vector<std::string>{"Device 192.168.1.30 wants to use Sweeply's proxy.",
                                                "Device 192.168.1.31 wants to use Sweeply's proxy."}));
    proxy->allowDevice("192.168.1.31");
    EXPECT_FALSE(shows(*s, "No devices allowed yet."));
    EXPECT_TRUE(shows(*s, "192.168.1.31"));
    EXPECT_FALSE(shows(*s, "Device 192.168.1.31 wants to use Sweeply's proxy."));
    proxy->removeDevice("192.168.1.31");
    EXPECT_TRUE(shows(*s, "No devices allowed yet."));
}

TEST_F(SetupRig, envLineIsCopiedAsShownAndTheTerminalGetsItWhole) {
    auto s = sheet();
    capture(9091);
    const auto line = proxy->envLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(shows(*s, *line));
    EXPECT_FALSE(shows(*s, "Copied."));
    button(*s, "Copy env")->click();
    EXPECT_EQ(copies, std::vector<std::string>{*line});
    EXPECT_TRUE(shows(*s, "Copied."));

    auto* terminal = qobject_cast<QPushButton*>(button(*s, "Open Terminal"));
    ASSERT_TRUE(terminal);
    terminal->click();
    ActionButton* host = nullptr;
    for (auto* w : s->findChildren<QWidget*>())
        if (auto* a = dynamic_cast<ActionButton*>(w); a && a->button() == terminal) host = a;
    ASSERT_TRUE(host);
    EXPECT_TRUE(waitFor([&] { return host->inlineText() == "Terminal could not be opened."; }));
    EXPECT_EQ(terminals, std::vector<std::string>{*line});

    // A new sheet starts without "Copied.".
    s = sheet();
    EXPECT_FALSE(shows(*s, "Copied."));
}

TEST_F(SetupRig, returnClosesTheSheetThroughDone) {
    auto s = sheet();
    capture();
    // Whatever button has the focus, Return means Done.
    button(*s, "Copy env")->setFocus();
    auto* focused = QApplication::focusWidget() ? QApplication::focusWidget() : s.get();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focused, &press);
    EXPECT_EQ(s->result(), QDialog::Accepted);
    EXPECT_TRUE(copies.empty());
}

// The sheet is as tall as what it shows where the screen has the room; on a shorter screen it scrolls,
// shows that it does, and opens with the whole QR code in view: a phone cannot scan part of one.
TEST_F(SetupRig, theSheetFitsItsContentOrScrollsWithTheWholeCodeInView) {
    certificateFile = true;
    capture();
    struct Case {
        int screen; // the screen's available height
        bool scrolls;
    };
    const Case cases[] = {{2000, false}, {1000, false}, {600, true}, {420, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const auto s = sheet();
        s->setLAN(true);
        ASSERT_TRUE(s->phoneBlock()->isVisibleTo(s.get()));
        s->fitTo(c.screen);
        QScrollArea* area = s->scrollArea();
        QWidget* code = s->qrCode();
        const auto codeInView = [&] {
            const QRect r(code->mapTo(area->viewport(), QPoint(0, 0)), code->size());
            return code->isVisible() && area->viewport()->rect().contains(r);
        };
        EXPECT_TRUE(waitFor(codeInView)) << "the code is cut or out of sight";
        EXPECT_LE(s->height(), c.screen - 64) << "taller than the screen leaves it";
        ThinScrollBar* bar = nullptr;
        for (auto* w : area->findChildren<QWidget*>())
            if (auto* thin = dynamic_cast<ThinScrollBar*>(w)) bar = thin;
        ASSERT_NE(bar, nullptr);
        if (c.scrolls) {
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
            EXPECT_TRUE(bar->always() && bar->isVisible() && bar->targetOpacity() > 0)
                << "a sheet that scrolls shows its scroll bar";
        } else {
            EXPECT_EQ(s->height(), s->wholeHeight());
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "everything shows without scrolling";
        }
    }
}
