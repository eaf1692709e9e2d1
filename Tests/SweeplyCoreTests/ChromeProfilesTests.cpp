#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "Browser/ChromeProfiles.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

class BrowserProfileFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("browser-profiles-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path write(const fs::path& relative, const std::string& text, std::optional<fs::file_time_type> at = {}) {
        const auto file = home_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        if (at) fs::last_write_time(file, *at);
        return file;
    }
    static std::string localState(const std::string& name) {
        return R"({"profile":{"info_cache":{"Default":{"name":")" + name +
               R"(","gaia_given_name":"Ann","is_using_default_name":true}}}})";
    }

    fs::path home_;
};

} // namespace

TEST_F(BrowserProfileFilesTest, readsAndCachesByModificationTime) {
    ChromeProfiles profiles(home_.string());
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto file = write(".config/chromium/Local State", localState("Work"), t0);

    const auto names = profiles.caches({"chromium", "google-chrome", "com.apple.Safari", "chromium"});
    EXPECT_EQ(names, (std::map<std::string, ChromeProfiles::Names>{
                         {"chromium", {{"Default", "Work"}}}, {"google-chrome", {}}, {"com.apple.Safari", {}}}));
    EXPECT_EQ(profiles.givenCaches({"chromium"}).at("chromium"), (ChromeProfiles::Names{{"Default", "Ann"}}));

    // New content with the old time is not read again; a new time is.
    write(".config/chromium/Local State", localState("Home"), t0);
    EXPECT_EQ(profiles.caches({"chromium"}).at("chromium").at("Default"), "Work");
    fs::last_write_time(file, t0 + std::chrono::seconds(1));
    EXPECT_EQ(profiles.caches({"chromium"}).at("chromium").at("Default"), "Home");

    // A deleted file gives nothing but stays cached: reappearing with the cached time, it is not read.
    fs::remove(file);
    EXPECT_EQ(profiles.entry("chromium"), std::nullopt);
    EXPECT_TRUE(profiles.caches({"chromium"}).at("chromium").empty());
    write(".config/chromium/Local State", localState("Other"), t0 + std::chrono::seconds(1));
    EXPECT_EQ(profiles.caches({"chromium"}).at("chromium").at("Default"), "Home");
}

TEST_F(BrowserProfileFilesTest, locationsPerBrowser) {
    ChromeProfiles profiles(home_.string());
    EXPECT_EQ(profiles.localState("chromium"), home_ / ".config/chromium/Local State");
    EXPECT_EQ(profiles.localState("brave-browser"), home_ / ".config/BraveSoftware/Brave-Browser/Local State");
    EXPECT_EQ(profiles.localState("com.google.Chrome"), home_ / ".config/google-chrome/Local State");
    EXPECT_EQ(profiles.localState("com.google.Chrome.canary"), home_ / ".config/google-chrome-canary/Local State");
    EXPECT_EQ(profiles.localState("firefox-esr"), home_ / ".mozilla/firefox/profiles.ini");
    EXPECT_EQ(profiles.localState("com.apple.Safari"), std::nullopt);
    EXPECT_EQ(profiles.localState("org.example.Other"), std::nullopt);
    EXPECT_EQ(ChromeProfiles(home_.string(), "/x/conf").localState("chromium"), fs::path("/x/conf/chromium/Local State"));
}

TEST_F(BrowserProfileFilesTest, firefoxProfilesAndUnreadableFiles) {
    ChromeProfiles profiles(home_.string());
    write(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd.default-esr\n");
    EXPECT_EQ(profiles.caches({"firefox-esr", "firefox"}),
              (std::map<std::string, ChromeProfiles::Names>{{"firefox-esr", {{"abcd.default-esr", "default-esr"}}},
                                                            {"firefox", {{"abcd.default-esr", "default-esr"}}}}));
    EXPECT_TRUE(profiles.givenCaches({"firefox-esr"}).at("firefox-esr").empty());
    // A fresh profile of a recent release sits under the config folder, even beside ~/.mozilla.
    write(".config/mozilla/firefox/profiles.ini", "[Profile0]\nName=fresh\nIsRelative=1\nPath=wxyz.default-esr\n",
          fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(profiles.caches({"firefox-esr"}).at("firefox-esr"),
              (ChromeProfiles::Names{{"abcd.default-esr", "default-esr"}, {"wxyz.default-esr", "fresh"}}));
    EXPECT_EQ(ChromeProfiles(home_.string(), (home_ / "elsewhere").string()).caches({"firefox-esr"}).at("firefox-esr"),
              (ChromeProfiles::Names{{"abcd.default-esr", "default-esr"}}));

    write(".config/google-chrome/Local State", "not json");
    const auto e = profiles.entry("google-chrome");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->names.empty() && e->given.empty());
}
