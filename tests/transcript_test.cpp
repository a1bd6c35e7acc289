// The protocol transcripts of tests/transcripts/, each a test case of its own
// named after its file: the lines a client sends, what the app answers, and
// the lines that must come back, run through the real kelvo-mcp and an
// in-test app on a real Unix socket. tests/transcripts/README.md describes
// the format; adding a transcript needs no code.
#include "json/decode.h"
#include "json/encode.h"
#include "support/harness.h"
#include "support/noon_zone.h"
#include "support/peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {
namespace {

constexpr std::string_view kSuffix = ".transcript";

/// What a line of a transcript says.
enum class Kind { client, server, app, appGot, env, noApp };

struct Step {
  Kind kind;
  std::string text;  // what follows the prefix
  int line;          // counted from 1
};

struct Prefix {
  std::string_view text;
  Kind kind;
};
constexpr Prefix kPrefixes[] = {
    {"client: ", Kind::client}, {"server: ", Kind::server}, {"app got: ", Kind::appGot},
    {"app: ", Kind::app},       {"env: ", Kind::env},
};
constexpr std::string_view kNoApp = "no app";
constexpr std::string_view kAnyRequest = "*";

/// The steps of a transcript; a test failure for every line that is none.
std::vector<Step> parseTranscript(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line == kNoApp) {
      steps.push_back({Kind::noApp, "", number});
      continue;
    }
    auto prefix = std::find_if(std::begin(kPrefixes), std::end(kPrefixes),
                               [&](const Prefix& p) { return line.starts_with(p.text); });
    if (prefix == std::end(kPrefixes)) {
      ADD_FAILURE() << "line " << number << " is not a transcript line: " << line;
      continue;
    }
    steps.push_back({prefix->kind, line.substr(prefix->text.size()), number});
  }
  return steps;
}

/// `text` with each ${today}, ${today+N} and ${today-N} written as the
/// yyyy-MM-dd of that day in `zone`, or as its MM-dd with ":MM-dd" after the
/// day; a test failure for a ${ that opens none of these.
std::string expandDates(const std::string& text, const NoonZone& zone) {
  static const std::regex date(R"(today(?:([+-])([0-9]{1,5}))?(:MM-dd)?)");
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = text.find("${", at)) != std::string::npos;) {
    const std::size_t close = text.find('}', open);
    std::smatch match;
    const std::string inside = text.substr(open + 2, close == std::string::npos ? close : close - open - 2);
    if (close == std::string::npos || !std::regex_match(inside, match, date)) {
      ADD_FAILURE() << "${" << inside << "} is not ${today}, ${today+N} or ${today-N}, with or without :MM-dd";
      return text;
    }
    const int days = match[2].matched ? (match[1] == "-" ? -1 : 1) * std::stoi(match[2]) : 0;
    const std::string day = zone.day(days);
    out.append(text, at, open - at);
    out += match[3].matched ? day.substr(5) : day;
    at = close + 1;
  }
  return out.append(text, at);
}

/// A request line as the app got it, without its line feed.
std::string withoutLineFeed(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

/// How the app's listing answers are given: as written, which the server
/// reads straight into rows, or with their "data" given twice, which the rows
/// cannot carry, so that the same listing is decoded as a tree (the member
/// given last wins, and is the same).
enum class Way { asWritten, throughTheTree };

/// `answer` with its "data" member given again at its end, when it has one.
std::string withDataTwice(const std::string& answer) {
  json::Document object = json::decodeObject(answer);
  const json::Value* data = object ? object->if_contains("data") : nullptr;
  if (!data) return answer;
  std::string twice = answer.substr(0, answer.rfind('}'));
  return twice + R"(,"data":)" + json::encode(*data) + "}";
}

class Transcript : public ::testing::Test {
 public:
  Transcript(std::filesystem::path path, Way way) : path_(std::move(path)), way_(way) {}

  void TestBody() override {
    ASSERT_FALSE(path_.empty()) << "no *" << kSuffix << " file in " << KELVO_TRANSCRIPTS;
    const std::string name = path_.stem().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("[a-z0-9_]+")))
        << "a transcript's name becomes a test name: write it in a-z, 0-9 and _";
    std::vector<Step> steps = parseTranscript(readFile(path_.string()));
    ASSERT_FALSE(steps.empty()) << path_ << " is empty or cannot be read";

    // The set-up lines, before the first client line.
    std::map<std::string, std::string> env;
    bool withApp = true, dated = false, talking = false;
    for (const Step& step : steps) {
      dated = dated || step.text.find("${") != std::string::npos;
      if (step.kind == Kind::client) talking = true;
      if (step.kind != Kind::env && step.kind != Kind::noApp) continue;
      EXPECT_FALSE(talking) << "line " << step.line << ": set-up comes before the first client line";
      if (step.kind == Kind::noApp) {
        withApp = false;
      } else if (std::size_t equals = step.text.find('='); equals != std::string::npos && equals > 0) {
        env[step.text.substr(0, equals)] = step.text.substr(equals + 1);
      } else {
        ADD_FAILURE() << "line " << step.line << ": env: wants NAME=value";
      }
    }
    // Dates relative to today: the server runs where it is noon, so that
    // today stays today while the transcript runs.
    const NoonZone zone;
    if (dated) {
      EXPECT_EQ(env.count("TZ"), 0u) << "a transcript with ${today} dates runs in a zone of its own";
      env["TZ"] = zone.tz();
      for (Step& step : steps) step.text = expandDates(step.text, zone);
    }
    ASSERT_FALSE(HasFailure()) << "the transcript cannot run as it is written";
    if (way_ == Way::throughTheTree)
      for (Step& step : steps)
        if (step.kind == Kind::app) step.text = withDataTwice(step.text);
    run(steps, env, withApp);
  }

 private:
  void run(const std::vector<Step>& steps, const std::map<std::string, std::string>& env, bool withApp) {
    TempDir dir;
    writeFile(dir.file("mcp-token"), "tok\n");
    const std::string socket = dir.file("app.sock");
    std::optional<Peer> app;
    if (withApp) app.emplace(socket);
    Server server(socket, env);
    bool unanswered = false;  // client lines written after the last answer read
    std::size_t named = 0;    // the app's requests that app got: lines have named
    for (const Step& step : steps) {
      SCOPED_TRACE(path_.filename().string() + ":" + std::to_string(step.line));
      switch (step.kind) {
        case Kind::client:
          server.write(step.text + "\n");
          unanswered = true;
          break;
        case Kind::server: {
          auto line = server.readLine();
          ASSERT_TRUE(line) << "no answer came";
          EXPECT_EQ(parse(*line), parse(step.text)) << "the server wrote " << *line;
          unanswered = false;
          break;
        }
        case Kind::app:
        case Kind::appGot: {
          ASSERT_TRUE(app) << "with no app there is none to answer or to be asked";
          // Lines whose answers the transcript has not read may still be in
          // hand; once the server has read them all and waits for more, it
          // has handled them, and their calls to the app are over.
          if (unanswered) {
            ASSERT_TRUE(server.waitUntilStdinRead());
            ASSERT_TRUE(server.waitUntilBlocked());
            unanswered = false;
          }
          if (step.kind == Kind::app) {
            app->answerLine(step.text);
            break;
          }
          const std::vector<std::string> requests = app->requests();
          ASSERT_LT(named, requests.size()) << "the app was asked nothing more";
          const std::string request = withoutLineFeed(requests[named++]);
          if (step.text != kAnyRequest) {
            EXPECT_EQ(parse(request), parse(step.text)) << "the app got " << request;
          }
          break;
        }
        case Kind::env:
        case Kind::noApp: break;
      }
    }
    EXPECT_EQ(server.finish(), "") << "answers that the transcript does not name";
    if (app) {
      const std::vector<std::string> requests = app->requests();
      for (std::size_t i = named; i < requests.size(); ++i)
        ADD_FAILURE() << "a request to the app that the transcript does not name: " << withoutLineFeed(requests[i]);
    }
  }

  std::filesystem::path path_;
  Way way_;
};

/// One test case per transcript, in name order, registered before main runs.
[[maybe_unused]] const bool kRegistered = [] {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(KELVO_TRANSCRIPTS, error))
    if (entry.path().extension() == kSuffix) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) files.emplace_back();  // a case that fails, saying so
  for (const auto& file : files) {
    const std::string name = file.empty() ? "none" : file.stem().string();
    const std::string where = file.empty() ? std::string(KELVO_TRANSCRIPTS) : file.string();
    ::testing::RegisterTest("Transcript", name.c_str(), nullptr, nullptr, where.c_str(), 1,
                            [file]() -> ::testing::Test* { return new Transcript(file, Way::asWritten); });
    // Every listing both ways: the rows and the tree must give the same text.
    if (name.rfind("list_todos", 0) == 0)
      ::testing::RegisterTest("Transcript", (name + "_through_the_tree").c_str(), nullptr, nullptr, where.c_str(), 1,
                              [file]() -> ::testing::Test* { return new Transcript(file, Way::throughTheTree); });
  }
  return true;
}();

}  // namespace
}  // namespace kelvo::test
