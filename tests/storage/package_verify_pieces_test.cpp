// Verification of package folders read in pieces: folders altered in the ways outside input can
// be, each given the answer and message the checks give in their order, and the reading form, whose
// reader sees exactly the bytes verified.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "storage/canonical_check.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::TempDir;

// Exports one small consistent package into a temporary folder for each case, damages or rewrites
// it, and compares the text verification yields with the text the case expects. Some helpers build
// package values that are then exported; others edit files already on disk and refresh the
// manifest's hash when a case has to get past the integrity check. outcome() turns success and
// refusal alike into one string, so a single table covers both. The later tests drive
// verify_package_reading with recording, throwing and folder-swapping callbacks, and feed
// CanonicalCheck directly in pieces.
const std::string RUN_A(64, 'a');
const std::string RUN_B(64, 'b');
// Prefix that outcome() puts before a status. The table's loop tells acceptance from refusal by
// it, so no refusal message may begin with the same text.
const std::string VERIFIED = "(verified)";

// The count is the member the cases vary: it can be set against 3.0 or 4 without touching the run
// id or the status, which other checks look at.
Json sample_summary(const std::string& run_id) {
  return {{"status", "REVIEW REQUIRED"},
          {"percentage", "12.50"},
          {"observed_status", nullptr},
          {"count", 3},
          {"run_id", run_id}};
}

// Nothing here depends on the run, so packages of RUN_A and RUN_B have the same exceptions.
// AFolderReplacedWhileReadIsRefused relies on that. The quoted word in the message puts escapes
// into the exported text.
Json sample_exceptions() {
  return Json::array({{{"code", "SOURCE_REQUIRED"},
                       {"state", "MISSING INPUT"},
                       {"message", "payroll source required \"now\""},
                       {"blocking", true},
                       {"source", nullptr}}});
}

// Summary and copy are separate arguments so that a case can make the compliance summary and the
// report's compliance member differ, while the same exceptions go to both places. With equal
// arguments the package is consistent.
Json sample_package(const std::string& run_id, const Json& summary, const Json& copy,
                    const Json& exceptions) {
  Json report = {{"schema_version", "1"},
                 {"contract_id", "C-1"},
                 {"workforce_totals", {{"hours", 1.5}, {"empty", Json::object()}}},
                 {"compliance", copy},
                 {"exceptions", exceptions},
                 {"audit", {{"run_id", run_id}, {"sources", Json::array()}}}};
  return {{"monthly_report", report}, {"exceptions", exceptions}, {"compliance_summary", summary}};
}

Json sample_package(const std::string& run_id) {
  return sample_package(run_id, sample_summary(run_id), sample_summary(run_id),
                        sample_exceptions());
}

// An accepted folder gives the prefix and the status in canonical text, which also works for a
// status that is an object and ends in a line feed. A refusal gives the bare message, so a case
// compares one string either way.
std::string outcome(const fs::path& folder) {
  std::string message;
  try {
    const Json result = verify_package(folder);
    return VERIFIED + " " + canonical(result["compliance_status"]);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The loader's own refusal of a text.
std::string loader_message(const std::string& bytes) {
  // The expected message comes from the loader itself, given the same text as the damaged file.
  // These cases therefore check that verification passes the refusal on unaltered, without fixing
  // its wording here.
  return message_of([&] { load_json(bytes, true); });
}

// Changes one entry of the manifest and leaves the file it speaks of alone. The hash is stored as
// given, so a case can also plant a malformed one such as "0".
void write_manifest_hash(const fs::path& folder, const std::string& name, const std::string& hash) {
  Json manifest = load_json(testing::read_bytes(folder / "manifest.json"));
  manifest["sha256"][name] = hash;
  testing::write_bytes(folder / "manifest.json", canonical(manifest));
}

// A report file replaced by `bytes`, the manifest vouching for them.
void replace(const fs::path& folder, const std::string& name, const std::string& bytes) {
  // Without the new hash such an edit would stop at the integrity check, and the parsing,
  // structure and agreement checks behind it would not be reached.
  testing::write_bytes(folder / name, bytes);
  write_manifest_hash(folder, name, digest(bytes));
}

void change_byte(const fs::path& folder, const std::string& name) {
  std::string bytes = testing::read_bytes(folder / name);
  // Flipping the lowest bit keeps the length and alters exactly one byte, so the hash in the
  // manifest no longer matches. The file must not be empty, as its middle byte has to exist.
  bytes[bytes.size() / 2] ^= 0x01;
  testing::write_bytes(folder / name, bytes);
}

// Arrays nested `depth` levels deep in canonical layout, the innermost one empty.
std::string nested_arrays(std::size_t depth) {
  // Depth must be at least 1, since depth - 1 is unsigned and would wrap. A depth of 3 gives two
  // opening lines indented by 0 and 2 spaces, the empty array indented by 4, then two closing
  // lines indented by 2 and 0.
  std::string text;
  for (std::size_t k = 0; k + 1 < depth; ++k) text += std::string(2 * k, ' ') + "[\n";
  text += std::string(2 * (depth - 1), ' ') + "[]\n";
  // The test comes before the decrement, so the body runs for depth - 2 down to 0 and never sees a
  // wrapped index.
  for (std::size_t k = depth - 1; k-- > 0;) text += std::string(2 * k, ' ') + "]\n";
  return text;
}

std::string text_of(const fs::path& folder, const std::string& name) {
  return testing::read_bytes(folder / name);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is changed. A missing pattern fails the test but lets it go on with the
  // text unaltered, so an edit that no longer fits the sample cannot pass unnoticed.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(PackageVerifyPieces, EveryAlterationGetsTheAnswerOfTheChecksInTheirOrder) {
  const std::string report = "monthly_report.json";
  const std::string exceptions = "exceptions.json";
  const std::string summary = "compliance_summary.json";
  const auto integrity = [](const std::string& name) {
    return "Integrity check failed for " + name + "; regenerate or restore the complete package";
  };
  const std::string structure = "Invalid report document structure";
  const std::string other_run = "Report files do not belong to the manifest run";
  const std::string disagree = "Report files disagree about compliance or exceptions";
  const std::string status = VERIFIED + " \"REVIEW REQUIRED\"\n";

  // The expected text is what the edit returns, because several cases know it only once they have
  // built the damaged bytes, as with loader_message(text).
  struct Case {
    const char* what;
    // Alters the folder of sample_package(RUN_A); gives the expected outcome.
    std::function<std::string(const fs::path&)> edit;
  };
  // Package and expected text are captured by value, so the edit still owns them after exported()
  // has returned. Running it exports over the sample package that the loop has already written to
  // the folder.
  const auto exported = [](const Json& package, std::string expected) {
    return [package, expected](const fs::path& f) {
      export_package(package, f);
      return expected;
    };
  };
  Json one_float = sample_summary(RUN_A);
  one_float["count"] = 3.0;
  Json negative_zero = sample_summary(RUN_A);
  negative_zero["count"] = -0.0;
  Json zero_float = sample_summary(RUN_A);
  zero_float["count"] = 0.0;
  Json other_count = sample_summary(RUN_A);
  other_count["count"] = 4;
  Json object_status = sample_summary(RUN_A);
  object_status["status"] = {{"state", "REVIEW REQUIRED"}, {"list", {1, 2}}};
  Json long_status = sample_summary(RUN_A);
  // 3 << 20 gives 3145728 characters. The outcome is compared in full, so a status cut short on
  // its way through the pieces would show.
  long_status["status"] = std::string(std::size_t{3} << 20, 'x');
  Json no_compliance = sample_package(RUN_A);
  no_compliance["monthly_report"].erase("compliance");
  Json audit_array = sample_package(RUN_A);
  // Here and in audit_object the right run id is present, but not as the string at audit.run_id.
  // Finding its text somewhere inside the audit must not be enough.
  audit_array["monthly_report"]["audit"] = Json::array({RUN_A});
  Json audit_number = sample_package(RUN_A);
  audit_number["monthly_report"]["audit"]["run_id"] = 7;
  Json audit_object = sample_package(RUN_A);
  audit_object["monthly_report"]["audit"]["run_id"] = {{"run_id", RUN_A}};
  Json no_audit = sample_package(RUN_A);
  no_audit["monthly_report"].erase("audit");

  const std::vector<Case> cases = {
      {"as exported", [&](const fs::path&) { return status; }},
      // Equal in value, different in text: only the parsed values can tell.
      {"integer and float copies",
       exported(sample_package(RUN_A, one_float, sample_summary(RUN_A), sample_exceptions()),
                status)},
      {"zero and negative zero copies",
       exported(sample_package(RUN_A, zero_float, negative_zero, sample_exceptions()), status)},
      {"different counts",
       exported(sample_package(RUN_A, sample_summary(RUN_A), other_count, sample_exceptions()),
                disagree)},
      {"status an object",
       exported(sample_package(RUN_A, object_status, object_status, sample_exceptions()),
                VERIFIED + " " + canonical(object_status["status"]))},
      {"status of megabytes",
       exported(sample_package(RUN_A, long_status, long_status, sample_exceptions()),
                VERIFIED + " " + canonical(long_status["status"]))},
      {"no compliance copy", exported(no_compliance, disagree)},
      {"audit an array", exported(audit_array, other_run)},
      {"audit run id a number", exported(audit_number, other_run)},
      {"audit run id an object", exported(audit_object, other_run)},
      {"no audit", exported(no_audit, other_run)},
      // Layouts other than the export's, with the manifest vouching for them.
      {"re-indented report",
       [&](const fs::path& f) {
         // Without an indent dump() writes everything on one line and adds no final line feed, so
         // the layout is far from the export's while the value stays the same.
         replace(f, report, load_json(text_of(f, report), true).dump());
         return status;
       }},
      {"keys out of order in the summary",
       [&](const fs::path& f) {
         replace(f, summary, sample_summary(RUN_A).dump(2) + "\n");
         return status;
       }},
      {"escaped letter in the audit's run id",
       [&](const fs::path& f) {
         replace(f, report,
                 replaced(text_of(f, report), "\"run_id\": \"a", "\"run_id\": \"\\u0061"));
         return status;
       }},
      {"escaped solidus and uppercase escape in a copy",
       [&](const fs::path& f) {
         // Only the report's copy is touched. It decodes to pay/roll followed by the control
         // character 1F, where exceptions.json still says payroll, so the two really differ in
         // value.
         replace(f, report, replaced(text_of(f, report), "payroll", "pay\\/roll\\u001F"));
         return disagree;
       }},
      {"byte-order mark",
       [&](const fs::path& f) {
         replace(f, summary, "\xEF\xBB\xBF" + text_of(f, summary));
         return status;
       }},
      {"no final line feed",
       [&](const fs::path& f) {
         std::string text = text_of(f, summary);
         text.pop_back();
         replace(f, summary, text);
         return status;
       }},
      {"carriage returns",
       [&](const fs::path& f) {
         std::string text = text_of(f, exceptions);
         std::string crlf;
         for (const char c : text) {
           if (c == '\n') crlf.push_back('\r');
           crlf.push_back(c);
         }
         replace(f, exceptions, crlf);
         return status;
       }},
      {"negative zero integer in the report",
       [&](const fs::path& f) {
         // The sources member has no counterpart in the other files, so its new value cannot cause
         // a disagreement. What is tested is that -0 is accepted as a number.
         replace(f, report, replaced(text_of(f, report), "\"sources\": []", "\"sources\": -0"));
         return status;
       }},
      // Texts the loader refuses, laid out as the export lays out text.
      {"duplicate key",
       [&](const fs::path& f) {
         // The added count stands ahead of the existing one and has the same value, so the refusal
         // is for the repeated key and not for conflicting values.
         const std::string text = replaced(text_of(f, summary), "{\n", "{\n  \"count\": 3,\n");
         replace(f, summary, text);
         return loader_message(text);
       }},
      {"nesting one level too deep",
       [&](const fs::path& f) {
         const std::string text = nested_arrays(MAX_JSON_DEPTH + 1);
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"nesting at the limit",
       [&](const fs::path& f) {
         // The text loads, so verification gets as far as comparing it with the report's
         // exceptions. The disagreement is thus the sign that the limit itself is still allowed.
         replace(f, exceptions, nested_arrays(MAX_JSON_DEPTH));
         return disagree;
       }},
      {"integer beyond 64 bits",
       [&](const fs::path& f) {
         // This is 2^64, one above the largest unsigned 64-bit value, and the next case is one
         // below the smallest signed one. The two values that just fit follow in "largest
         // integers", which gets as far as the comparison.
         const std::string text = "[\n  18446744073709551616\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"negative integer beyond 64 bits",
       [&](const fs::path& f) {
         const std::string text = "[\n  -9223372036854775809\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"largest integers",
       [&](const fs::path& f) {
         replace(f, exceptions, "[\n  18446744073709551615,\n  -9223372036854775808\n]\n");
         return disagree;
       }},
      {"invalid UTF-8",
       [&](const fs::path& f) {
         // C3 opens a two-byte sequence, but 28 is an ordinary parenthesis and not a continuation
         // byte.
         const std::string text = "[\n  \"\xC3\x28\"\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"lone surrogate",
       [&](const fs::path& f) {
         const std::string text = "[\n  \"\\ud800\"\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"raw control character",
       [&](const fs::path& f) {
         const std::string text = "[\n  \"a\tb\"\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"number too large for a double",
       [&](const fs::path& f) {
         const std::string text = "[\n  1e400\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"leading zero",
       [&](const fs::path& f) {
         const std::string text = "[\n  01\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"trailing comma",
       [&](const fs::path& f) {
         const std::string text = "[\n  1,\n]\n";
         replace(f, exceptions, text);
         return loader_message(text);
       }},
      {"empty file",
       [&](const fs::path& f) {
         replace(f, exceptions, "");
         return loader_message("");
       }},
      {"scalar exceptions",
       [&](const fs::path& f) {
         // A lone 5 is valid JSON and its hash matches, so it passes the integrity check and the
         // loader and is stopped by the structure check.
         replace(f, exceptions, "5\n");
         return structure;
       }},
      // Which failure comes first when several hold.
      {"report not JSON and exceptions missing",
       [&](const fs::path& f) {
         // A refusal of the report's text outranks a missing exceptions.json. The cases below pin
         // the same ranking for other pairs: report, then exceptions, then summary.
         replace(f, report, "{\n  nope\n}\n");
         fs::remove(f / exceptions);
         return loader_message("{\n  nope\n}\n");
       }},
      {"exceptions not JSON and summary changed",
       [&](const fs::path& f) {
         replace(f, exceptions, "[\n  nope\n]\n");
         change_byte(f, summary);
         return loader_message("[\n  nope\n]\n");
       }},
      {"report changed and exceptions missing",
       [&](const fs::path& f) {
         change_byte(f, report);
         fs::remove(f / exceptions);
         return integrity(report);
       }},
      {"report changed and a bad hash for the summary",
       [&](const fs::path& f) {
         change_byte(f, report);
         write_manifest_hash(f, summary, "0");
         return integrity(report);
       }},
      {"bad hash for the summary and exceptions changed",
       [&](const fs::path& f) {
         // The planted entry for the summary does not get in first. The answer names the
         // exceptions, so a bad manifest entry counts only when its own file's turn comes.
         write_manifest_hash(f, summary, std::string(64, 'A'));
         change_byte(f, exceptions);
         return integrity(exceptions);
       }},
      {"exceptions a FIFO",
       [&](const fs::path& f) {
         fs::remove(f / exceptions);
         // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever
         // does here. Verification has to notice the file type without such a wait, or this case
         // would hang.
         EXPECT_EQ(::mkfifo((f / exceptions).c_str(), 0600), 0);
         return "Package member is not a regular file: " + exceptions;
       }},
      {"summary a folder and exceptions changed",
       [&](const fs::path& f) {
         fs::remove(f / summary);
         fs::create_directory(f / summary);
         change_byte(f, exceptions);
         return integrity(exceptions);
       }},
      {"summary of another run",
       [&](const fs::path& f) {
         // The summary now differs from the report's copy as well, so the disagreement holds too.
         // The run check has to come before it.
         replace(f, summary, canonical(sample_summary(RUN_B)));
         return other_run;
       }},
      {"summary not an object and the audit missing",
       [&](const fs::path& f) {
         // Without an audit the run check would refuse this folder, and the array in place of the
         // summary fails the structure check. The structure answer wins.
         export_package(no_audit, f);
         replace(f, summary, "[]\n");
         return structure;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own keeps one case's damage out of the next. The edit runs after the export
    // because it starts from a complete package.
    TempDir dir;
    export_package(sample_package(RUN_A), dir.path());
    const std::string expected = c.edit(dir.path());
    EXPECT_EQ(outcome(dir.path()), expected);
    // The reading form answers alike.
    PackageReading reading;
    // Callbacks that do nothing leave verification as the only source of a message. For accepted
    // folders this part checks only that nothing is thrown, not the status.
    reading.piece = [](std::string_view, std::string_view) {};
    reading.end = [](std::string_view) {};
    const std::string read = message_of([&] { verify_package_reading(dir.path(), reading); });
    if (expected.starts_with(VERIFIED)) {
      EXPECT_EQ(read, testing::NO_ERROR);
    } else {
      EXPECT_EQ(read, expected);
    }
  }
}

TEST(PackageVerifyPieces, CanonicalTextsAreRecognisedInAnyPieces) {
  // Had the check missed a form the writer uses, an exported folder would be parsed whole.
  const Json value = {
      {"audit", {{"run_id", RUN_A}, {"nested", {{"run_id", "no"}}}}},
      {"floats", {1.5, 0.0001, 1e16, -2.5e-7, 1500.0, 5e-324, -0.0, 1.7976931348623157e308}},
      {"integers", {0, -1, 18446744073709551615ull, std::numeric_limits<std::int64_t>::min()}},
      {"texts", {"", "\"\\\n\r\t\b\f\x01\x1f", "caf\xC3\xA9 \xF0\x9F\x98\x80", "/", "a,"}},
      {"empty", {Json::object(), Json::array(), {{"", Json::object()}}}},
      {"status", {{"b", true}, {"n", nullptr}, {"f", false}}},
      {"\t key", 1}};
  const std::string text = canonical(value);
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, text.size()}) {
    SCOPED_TRACE(size);
    // The value also holds a run_id under audit.nested, so the first path has to match by its
    // whole depth and not by the key's name. The last path matches nothing, which must not keep
    // finish() from succeeding.
    CanonicalCheck check({{{"audit", "run_id"}, CanonicalCheck::Take::text},
                          {{"status"}, CanonicalCheck::Take::text},
                          {{"texts"}, CanonicalCheck::Take::digest},
                          {{"missing"}, CanonicalCheck::Take::text}});
    // Pieces of one byte split escapes, numbers and multi-byte characters between calls. Each
    // piece is a temporary that is gone after its feed, so the check cannot rely on views into
    // earlier ones.
    for (std::size_t at = 0; at < text.size(); at += size) check.feed(text.substr(at, size));
    ASSERT_TRUE(check.finish());
    EXPECT_EQ(check.top(), '{');
    EXPECT_EQ(check.taken(0), canonical(Json(RUN_A)));
    // A taken value is laid out as a document of its own: the member "b" is indented by four
    // spaces inside the whole text, but by two in the canonical text of the status alone.
    EXPECT_EQ(check.taken(1), canonical(value["status"]));
    EXPECT_EQ(check.taken(2), digest(canonical(value["texts"])));
    EXPECT_FALSE(check.found(3));
  }
  // The same value one way off the writer's form is not taken for canonical text.
  for (const std::string& other :
       {value.dump(2) + "\n", text.substr(0, text.size() - 1), text + "\n", " " + text,
        replaced(text, "1500.0", "1.5e3"), replaced(text, "\"/\"", "\"\\/\"")}) {
    CanonicalCheck check({});
    check.feed(other);
    EXPECT_FALSE(check.finish()) << other;
  }
}

TEST(PackageVerifyPieces, TheReaderSeesTheVerifiedBytesInItsOrder) {
  TempDir dir;
  export_package(sample_package(RUN_A), dir.path());
  PackageReading reading;
  reading.order = {"compliance_summary.json", "exceptions.json", "monthly_report.json"};
  std::vector<std::string> seen;
  std::string current;
  reading.piece = [&](std::string_view name, std::string_view piece) {
    // The name goes in once, at a file's first piece, so each entry of seen is the name, a colon
    // and the file's bytes, whatever the size of the pieces.
    if (current.empty()) current = std::string(name) + ":";
    current.append(piece);
  };
  reading.end = [&](std::string_view name) {
    EXPECT_TRUE(current.starts_with(std::string(name) + ":"));
    seen.push_back(current);
    current.clear();
  };
  const VerifiedPackage verified = verify_package_reading(dir.path(), reading);
  EXPECT_EQ(canonical(verified.result), canonical(verify_package(dir.path())));
  EXPECT_EQ(verified.manifest_digest, digest(testing::read_bytes(dir / "manifest.json")));
  ASSERT_EQ(seen.size(), 3u);
  PackageReading twice = reading;
  // There are still three names, but one stands twice and the summary is left out, so counting
  // them would not reveal the mistake.
  twice.order = {"exceptions.json", "exceptions.json", "monthly_report.json"};
  EXPECT_EQ(message_of([&] { verify_package_reading(dir.path(), twice); }),
            "The report files of a package are each read once");
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string name(reading.order[k]);
    EXPECT_EQ(seen[k], name + ":" + testing::read_bytes(dir / name));
  }
}

// A reader may fail just because it was handed damaged bytes, so a fault of the folder has to be
// reported ahead of the reader's own. In the good folder the reader's message comes out unchanged.
TEST(PackageVerifyPieces, TheReadersFailureWaitsForTheVerification) {
  const auto failing = [] {
    PackageReading reading;
    reading.piece = [](std::string_view, std::string_view) { throw Error("reader failed"); };
    reading.end = [](std::string_view) {};
    return reading;
  };
  TempDir dir;
  export_package(sample_package(RUN_A), dir / "good");
  EXPECT_EQ(message_of([&] { verify_package_reading(dir / "good", failing()); }), "reader failed");
  export_package(sample_package(RUN_A), dir / "changed");
  change_byte(dir / "changed", "compliance_summary.json");
  EXPECT_EQ(message_of([&] { verify_package_reading(dir / "changed", failing()); }),
            "Integrity check failed for compliance_summary.json; regenerate or restore the "
            "complete package");
}

TEST(PackageVerifyPieces, AFolderReplacedWhileReadIsRefused) {
  // After the first file is read, the whole folder becomes another run's consistent package: the
  // manifest read first no longer vouches for what follows.
  TempDir dir;
  export_package(sample_package(RUN_A), dir.path());
  PackageReading reading;
  reading.order = {"compliance_summary.json", "exceptions.json", "monthly_report.json"};
  reading.piece = [](std::string_view, std::string_view) {};
  bool swapped = false;
  reading.end = [&](std::string_view) {
    // The summary has been read as RUN_A's when the folder changes. exceptions.json is the same
    // for both runs and still matches the first manifest, so the report, which carries the run id,
    // is the first file to fail. The flag limits the swap to one.
    if (!swapped) export_package(sample_package(RUN_B), dir.path());
    swapped = true;
  };
  EXPECT_EQ(message_of([&] { verify_package_reading(dir.path(), reading); }),
            "Integrity check failed for monthly_report.json; regenerate or restore the complete "
            "package");
  // The folder left behind is a consistent package of RUN_B, so the refusal came from the change
  // during reading and not from damaged files.
  EXPECT_EQ(verify_package(dir.path())["run_id"], RUN_B);
}

}  // namespace
}  // namespace corvalen
