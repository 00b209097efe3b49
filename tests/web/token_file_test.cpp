// The headless mode's token file: kept across starts, replaced on request,
// and never trusted when it is malformed or readable by others.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tarn/web/host.hpp"
#include "tarn/web/token.hpp"

namespace {

namespace fs = std::filesystem;
using tarn::web::load_or_make_token;

// Exercises load_or_make_token and run_host against real files. The fixture gives a test an empty
// folder and a path inside it where no token file exists yet; the test plants what it needs there,
// makes the call, then compares the result with what read() and mode() find on disk. SetUp clears
// the folder before use, since a run that was cut short may have left one under the same process
// id, and TearDown removes it again.
class TokenFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("afk-token-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "token";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string read() {
        std::ifstream in(file_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    unsigned mode() {
        // lstat reports on the path itself and not on what a link there points to, so a link left
        // in place could not borrow its target's 0600. The mask 07777 keeps the set-id and sticky
        // bits, so comparing with 0600 also demands that none of these is set.
        struct stat st {};
        EXPECT_EQ(::lstat(file_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(TokenFile, MadeOnceThenKeptUntilRenewed) {
    auto first = load_or_make_token(file_, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(read(), *first + "\n");
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(fs::exists(dir_ / "token.tmp"));

    auto again = load_or_make_token(file_, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);

    auto renewed = load_or_make_token(file_, true);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(read(), *renewed + "\n");
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(TokenFile, ReplacedWhenNotTrustworthy) {
    const std::string good(32, 'a');
    struct Case {
        const char* what;
        std::string text;
        unsigned mode;
    };
    // The first four rows have an acceptable mode and a wrong text; the last two hold a
    // well-formed token, so the mode alone must cause the refusal.
    const Case cases[] = {
        {"empty", "", 0600},
        {"too short", std::string(31, 'a'), 0600},
        {"too long", std::string(33, 'a'), 0600},
        {"not lowercase hex", std::string(31, 'a') + "G", 0600},
        {"readable by the group", good, 0640},
        {"readable by others", good, 0604},
    };
    for (const Case& c : cases) {
        fs::remove(file_);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the mode is set and the token is loaded.
        std::ofstream(file_, std::ios::binary) << c.text;
        fs::permissions(file_, static_cast<fs::perms>(c.mode));
        auto token = load_or_make_token(file_, false);
        ASSERT_TRUE(token) << c.what;
        EXPECT_NE(*token, good) << c.what;
        // The rows are written without a newline, so finding one after the token proves that the
        // file was rewritten.
        EXPECT_EQ(read(), *token + "\n") << c.what;
        EXPECT_EQ(mode(), 0600u) << c.what;
    }
    // Without a newline, as an editor may leave it, it is still the token.
    fs::remove(file_);
    std::ofstream(file_, std::ios::binary) << good;
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    auto kept = load_or_make_token(file_, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, good);
}

TEST_F(TokenFile, ALinkIsNotFollowed) {
    const fs::path target = dir_ / "elsewhere";
    std::ofstream(target, std::ios::binary) << std::string(32, 'b') << "\n";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, file_);
    auto token = load_or_make_token(file_, false);
    ASSERT_TRUE(token);
    EXPECT_NE(*token, std::string(32, 'b'));
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(TokenFile, AnUnwritablePlaceIsAnError) {
    fs::create_directories(file_);  // a folder where the file belongs
    auto token = load_or_make_token(file_, false);
    EXPECT_FALSE(token);
}

// The token is asked for once the application knows its data directory; a
// run that cannot have one, or no application, ends before it serves, each
// failure named as its own.
TEST_F(TokenFile, ARunWithoutATokenOrAnApplicationEndsBeforeServing) {
    for (const bool app_fails : {false, true}) {
        SCOPED_TRACE(app_fails);
        const fs::path data = dir_ / (app_fails ? "file" : "data");
        if (app_fails) std::ofstream(data) << "not a folder";
        tarn::web::HostRun run;
        run.app.data_dir = data;
        run.program = "tarn-test";
        // Stays empty unless the callback runs, which tells a token never asked for from one asked
        // for with some path.
        std::optional<fs::path> asked;
        bool ready = false;
        run.token = [&asked](const fs::path& d, bool) -> afk::Result<tarn::web::HostToken> {
            asked = d;
            return afk::fail("yazılamadı");
        };
        run.ready = [&ready](tarn::web::Server&, const tarn::web::HostToken&) { ready = true; };
        testing::internal::CaptureStderr();
        EXPECT_EQ(tarn::web::run_host(std::move(run)), tarn::web::HostEnd::failed);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ready);
        if (app_fails) {
            EXPECT_EQ(asked, std::nullopt);
            // Searching backwards from position 0 can match at 0 alone, so this tests that the
            // output starts with the prefix.
            EXPECT_EQ(said.rfind("uygulama başlatılamadı: ", 0), 0u) << said;
        } else {
            EXPECT_EQ(asked, data);
            EXPECT_EQ(said, "tarn-test: yazılamadı\n");
        }
    }
}

}  // namespace
