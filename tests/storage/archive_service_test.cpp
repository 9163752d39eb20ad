// The calculation service over a real archive: what a run stores, what it records as exceptions,
// what a failure leaves behind, the export, and replay with its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "archive_fixtures.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/progress.h"
#include "engine/source.h"
#include "storage/fingerprint.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "support/clock.h"
#include "support/held_child.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::NO_ERROR;

namespace fs = std::filesystem;
using testing::TempDir;

// Sends contracts and CSV sources through the calculation service and then inspects the archive
// through separate connections. Inputs gives a test its own folder with a contract and both
// sources; a run returns a package whose run_id leads to the stored snapshot, to replay and to
// export. Snapshots are content-addressed: the identifier is the digest of the snapshot without
// it, so equal inputs must meet in one row. Other tests change the archive during a run, stop a
// run midway, or rewrite stored rows, and check what is kept or refused.
std::int64_t count_rows(const fs::path& db_path, const std::string& table) {
  Connection db(db_path, OpenMode::read_only);
  Statement statement(db, "SELECT count(*) FROM " + table);
  statement.step();
  return statement.column_int64(0);
}

// Joins each exception's code and message into one text, so a test can compare the complete list,
// its order included, in a single expectation.
std::vector<std::string> codes(const Json& exceptions) {
  std::vector<std::string> result;
  for (const Json& e : exceptions)
    result.push_back(e["code"].get<std::string>() + ": " + e["message"].get<std::string>());
  return result;
}

// A workspace-like folder with a contract and both sources written out.
struct Inputs {
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of their declaration.
  TempDir dir;
  fs::path db = dir / "ledger.sqlite";
  fs::path contract = dir / "contract.json";
  fs::path payroll = dir / "payroll.csv";
  fs::path subcontractors = dir / "ap.csv";

  // Writes only the inputs. The archive is just a path at this point; a run or a Store creates the
  // file.
  Inputs() {
    testing::write_bytes(contract, canonical(testing::archive_contract()));
    testing::write_bytes(payroll, testing::archive_payroll_csv());
    testing::write_bytes(subcontractors, testing::archive_subcontractors_csv());
  }
  Json run(const OptionalPath& output = std::nullopt) {
    // The qualification is needed: inside this struct the plain name finds the member function and
    // hides the service's function.
    return corvalen::run(contract, {payroll}, {subcontractors}, db, output);
  }
  std::string run_id(const Json& package) const {
    return package["compliance_summary"]["run_id"].get<std::string>();
  }
  Json snapshot(const std::string& run_id) { return archived_snapshot(db, run_id); }
};

TEST(ArchiveService, RunArchivesEverythingAndFreezesTheSnapshot) {
  Inputs in;
  const Json package = in.run();
  const std::string run_id = in.run_id(package);
  const Json snapshot = in.snapshot(run_id);

  // The run identifier is the digest of the snapshot without it.
  Json without = snapshot;
  without.erase("run_id");
  EXPECT_EQ(digest(without), run_id);
  EXPECT_EQ(snapshot["run_id"], run_id);
  EXPECT_EQ(snapshot["engine_fingerprint"], engine_fingerprint());
  EXPECT_TRUE(snapshot["runtime"].is_object() && !snapshot["runtime"].empty());
  EXPECT_TRUE(snapshot["configuration_exceptions"].empty())
      << snapshot["configuration_exceptions"].dump();
  EXPECT_TRUE(json_equal(snapshot["config"], testing::archive_contract()));
  EXPECT_EQ(snapshot["config_file_id"], digest(testing::read_bytes(in.contract)));

  // Sources: the configuration first, then by kind and file_id; names are the last path component.
  ASSERT_EQ(snapshot["sources"].size(), 3u);
  EXPECT_EQ(snapshot["sources"][0]["kind"], "contract");
  EXPECT_EQ(snapshot["sources"][0]["name"], "contract.json");
  EXPECT_EQ(snapshot["sources"][1]["kind"], "payroll");
  EXPECT_EQ(snapshot["sources"][1]["name"], "payroll.csv");
  EXPECT_EQ(snapshot["sources"][2]["name"], "ap.csv");
  for (const Json& source : snapshot["sources"]) {
    // Source entries are part of the digested snapshot, so an added field would change the
    // identifier of each new run.
    EXPECT_EQ(source.size(), 4u);
    EXPECT_TRUE(source["imported_at"].get<std::string>().ends_with("+00:00"));
  }
  ASSERT_EQ(snapshot["imports"].size(), 2u);
  EXPECT_EQ(snapshot["imports"][0]["kind"], "payroll");
  EXPECT_EQ(snapshot["imports"][0]["rows"].size(), 2u);
  EXPECT_EQ(snapshot["imports"][1]["rows"].size(), 1u);
  EXPECT_TRUE(json_equal(snapshot["imports"][0]["profile"],
                         testing::archive_contract()["import_profiles"]["payroll"]));
  EXPECT_FALSE(snapshot["imports"][0].contains("error"));

  // Stored texts are canonical; the package in the archive is the one returned.
  {
    Connection db(in.db, OpenMode::read_only);
    Statement row(db, "SELECT snapshot, package, contract_id, month FROM runs");
    ASSERT_TRUE(row.step());
    // Exact text is compared and not just equal JSON, because the run identifier and the replay
    // work on this text.
    EXPECT_EQ(row.column_text(0), canonical(snapshot));
    EXPECT_EQ(row.column_text(1), canonical(package));
    EXPECT_EQ(row.column_text(2), "W912-TEST-01");
    EXPECT_EQ(row.column_text(3), "2026-08");
  }
  // The contract is archived as a file beside the two sources, which makes three.
  EXPECT_EQ(count_rows(in.db, "files"), 3);
  EXPECT_EQ(count_rows(in.db, "contracts"), 1);
  EXPECT_EQ(count_rows(in.db, "entities"), 2);
  // E-1 and S-1 have one alias each.
  EXPECT_EQ(count_rows(in.db, "aliases"), 2);

  // Replay reproduces the package byte for byte and writes nothing.
  const Json replayed = replay(in.db, run_id);
  EXPECT_EQ(canonical(replayed), canonical(package));
  EXPECT_EQ(count_rows(in.db, "runs"), 1);
}

TEST(ArchiveService, SameInputsGiveTheSameRunWhateverTheOrder) {
  Inputs in;
  const auto second = in.dir / "payroll-2.csv";
  testing::write_bytes(second,
                       "Record,Contract,Date,Employee,Hours,Cost\n"
                       "P-9,W912-TEST-01,2026-08-05,1001,1,50.00\n");
  // The clock moves on by a second with each call, from :10 to :11 and so forth, so a time taken
  // afresh by the second run would differ from the stored one.
  int tick = 0;
  const Clock clock = [&tick] {
    return "2026-08-06T14:03:" + std::to_string(10 + tick++) + "+00:00";
  };
  const Json first =
      run(in.contract, {in.payroll, second}, {in.subcontractors}, in.db, std::nullopt, clock);
  const std::string created =
      Connection(in.db, OpenMode::read_only).query_text("SELECT created_at FROM runs");
  // The payroll files come in the opposite order. The same identifier requires sources to be
  // sorted independently of the arguments, and import times to be taken from the archive, since
  // the snapshot contains them and the clock has moved.
  const Json again =
      run(in.contract, {second, in.payroll}, {in.subcontractors}, in.db, std::nullopt, clock);
  EXPECT_EQ(in.run_id(first), in.run_id(again));
  EXPECT_EQ(count_rows(in.db, "runs"), 1);
  // The repeated run finds the stored row and leaves its creation time alone.
  EXPECT_EQ(Connection(in.db, OpenMode::read_only).query_text("SELECT created_at FROM runs"),
            created);
}

TEST(ArchiveService, ConcurrentRunsOnOneArchiveWaitForEachOther) {
  Inputs in;
  { Store store(in.db); }
  // Sized before the threads start, with one slot for each, so they can write their results
  // without a lock. The archive was also created beforehand, so the threads compete over runs and
  // not over creating the file.
  std::vector<std::string> results(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      // An exception that left a thread would end the whole process, so it is turned into a result
      // text that the length check below reports.
      try {
        // Distinct payroll bytes per thread, so that each makes its own run.
        const auto payroll = in.dir / ("payroll-" + std::to_string(i) + ".csv");
        testing::write_bytes(payroll, testing::archive_payroll_csv() + "P-" +
                                          std::to_string(10 + i) +
                                          ",W912-TEST-01,2026-08-05,1001,1,50.00\n");
        results[i] =
            run(in.contract, {payroll}, {in.subcontractors}, in.db)["compliance_summary"]["run_id"];
      } catch (const std::exception& e) {
        results[i] = std::string("failed: ") + e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // An identifier is a digest of 64 characters; a "failed:" text is printed with the mismatch.
  for (const std::string& result : results) EXPECT_EQ(result.size(), 64u) << result;
  EXPECT_EQ(count_rows(in.db, "runs"), 3);
}

TEST(ArchiveService, IdenticalBytesAreTakenOncePerKindUnderTheirFirstName) {
  Inputs in;
  const auto copy = in.dir / "copy-of-payroll.csv";
  testing::write_bytes(copy, testing::archive_payroll_csv());
  // The payroll bytes arrive four times: twice by the same path, once as a copy, and once as a
  // subcontractor source. They are listed once for each kind, so the copy's name never appears.
  const Json package =
      run(in.contract, {in.payroll, in.payroll, copy}, {in.subcontractors, in.payroll}, in.db);
  const Json snapshot = in.snapshot(in.run_id(package));
  std::vector<std::string> listed;
  for (const Json& s : snapshot["sources"])
    listed.push_back(s["kind"].get<std::string>() + ":" + s["name"].get<std::string>());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"contract:contract.json", "payroll:payroll.csv",
                                      "subcontractors:ap.csv", "subcontractors:payroll.csv"}));
  // One payroll import and two subcontractor imports; the contract is a source but not an import.
  EXPECT_EQ(snapshot["imports"].size(), 3u);
  EXPECT_EQ(count_rows(in.db, "files"), 3);  // the payroll bytes are stored once
}

TEST(ArchiveService, UnusableConfigurationsBecomeOneRecordedException) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", "{\"contract_id\": ", ""},
      {"invalid UTF-8", "\xff{}", ""},
      {"fraction", "{\"warning_margin_percentage_points\": 5.5}",
       "Use quoted decimal strings for fractional JSON amounts to preserve exact precision"},
      {"array", "[1, 2]", "Contract must be a JSON object"},
  };
  for (const Case& c : cases) {
    Inputs in;
    // The bytes are passed directly, so the valid contract file written by Inputs plays no part
    // here.
    const Json package =
        run_bytes(c.bytes, "contract.json", {in.payroll}, {in.subcontractors}, in.db);
    EXPECT_EQ(package["compliance_summary"]["status"], "REVIEW REQUIRED") << c.what;
    const Json snapshot = in.snapshot(in.run_id(package));
    EXPECT_EQ(snapshot["config"], Json::object()) << c.what;
    ASSERT_EQ(snapshot["configuration_exceptions"].size(), 1u) << c.what;
    const Json& record = snapshot["configuration_exceptions"][0];
    EXPECT_EQ(record["code"], "CONFIGURATION");
    EXPECT_EQ(record["state"], "MISSING INPUT");
    // Cases without an expected message leave the wording open; the code and the state are still
    // checked.
    if (!c.message.empty()) {
      EXPECT_EQ(record["message"], c.message) << c.what;
    }
    // Converted to std::string because comparing two C strings with == would compare their
    // addresses.
    if (std::string(c.what) == "array") {
      EXPECT_TRUE(
          json_equal(snapshot["configuration_exceptions"], validate_config(Json::array({1, 2}))));
    }
    // Every input is archived and listed; nothing is read.
    EXPECT_EQ(snapshot["sources"].size(), 3u) << c.what;
    // Even an unusable configuration is archived byte for byte, so the run can name exactly what
    // it was given.
    EXPECT_EQ(snapshot["config_file_id"], digest(c.bytes));
    for (const Json& entry : snapshot["imports"]) {
      EXPECT_EQ(entry["profile"], Json::object());
      EXPECT_EQ(entry["rows"], Json::array());
    }
    // No contract revision is recorded for a configuration that could not be used, although its
    // file is kept.
    EXPECT_EQ(count_rows(in.db, "contracts"), 0);
    EXPECT_EQ(count_rows(in.db, "files"), 3);
  }
}

TEST(ArchiveService, MissingAndUnreadableSourcesAreRecorded) {
  Inputs in;
  // No payroll path at all: the subcontractor file is archived but not read.
  {
    const Json package = run(in.contract, {}, {in.subcontractors}, in.db);
    const Json snapshot = in.snapshot(in.run_id(package));
    EXPECT_EQ(codes(snapshot["configuration_exceptions"]),
              std::vector<std::string>{"SOURCE_REQUIRED: payroll source required"});
    ASSERT_EQ(snapshot["imports"].size(), 1u);
    EXPECT_EQ(snapshot["imports"][0]["profile"], Json::object());
    EXPECT_EQ(snapshot["imports"][0]["rows"], Json::array());
    // The subcontractor file that was left unread adds no exception of its own to the package.
    EXPECT_EQ(package["exceptions"].size(), 1u);
  }
  // A path that does not exist: later sources are archived with empty profiles.
  {
    const Json package =
        run(in.contract, {in.dir / "missing.csv", in.payroll}, {in.subcontractors}, in.db);
    const Json snapshot = in.snapshot(in.run_id(package));
    EXPECT_EQ(codes(snapshot["configuration_exceptions"]),
              std::vector<std::string>{
                  "SOURCE_UNREADABLE: Cannot read payroll source: No such file or directory"});
    // The contract, the readable payroll file and the subcontractor file. The missing path has no
    // bytes to archive and appears only in the exception.
    EXPECT_EQ(snapshot["sources"].size(), 3u);
    for (const Json& entry : snapshot["imports"]) EXPECT_EQ(entry["profile"], Json::object());
  }
  // Neither kind: two records, in kind order.
  {
    const Json package = run(in.contract, {}, {}, in.db);
    EXPECT_EQ(codes(in.snapshot(in.run_id(package))["configuration_exceptions"]),
              (std::vector<std::string>{"SOURCE_REQUIRED: payroll source required",
                                        "SOURCE_REQUIRED: subcontractors source required"}));
  }
}

TEST(ArchiveService, SourcesOverTheLimitAreRefusedUnreadWhateverTheirSize) {
  // One byte over the limit and two gigabytes (sparse) end alike: recorded, neither read nor
  // archived, and the run completes.
  for (const std::uint64_t size : {std::uint64_t{MAX_BYTES} + 1, std::uint64_t{2} << 30}) {
    SCOPED_TRACE(size);
    Inputs in;
    const fs::path big = in.dir / "big.csv";
    testing::write_bytes(big, "");
    // Growing the empty file sets its size without writing data. The larger case is 2,147,483,648
    // bytes, one more than a signed 32-bit number can hold.
    fs::resize_file(big, size);
    const Json package = run(in.contract, {big}, {in.subcontractors}, in.db);
    const Json snapshot = in.snapshot(in.run_id(package));
    EXPECT_EQ(codes(snapshot["configuration_exceptions"]),
              std::vector<std::string>{"SOURCE_UNREADABLE: Cannot read payroll source: Source "
                                       "exceeds the 30 MB Phase 1 limit"});
    // Only the contract and the subcontractor file are listed; the oversized file has no digest to
    // be listed under.
    EXPECT_EQ(snapshot["sources"].size(), 2u);
    EXPECT_EQ(count_rows(in.db, "files"), 2);
    // Replay works from the recorded exception, so the oversized file need not be in the archive.
    EXPECT_EQ(canonical(replay(in.db, in.run_id(package))), canonical(package));
  }
}

TEST(ArchiveService, IdentityConflictKeepsTheRunButNoIdentityRows) {
  Inputs in;
  Json earlier = testing::archive_contract();
  // Keeps only E-1 and stores it as a subcontractor, while the contract of the run calls the same
  // id an employee.
  earlier["entities"] = Json::array({earlier["entities"][0]});
  earlier["entities"][0]["kind"] = "subcontractor";
  earlier["entities"][0]["aliases"] = Json::array();
  {
    Store store(in.db);
    store.configure(earlier);
  }
  const Json package = in.run();
  const Json snapshot = in.snapshot(in.run_id(package));
  EXPECT_EQ(codes(snapshot["configuration_exceptions"]),
            std::vector<std::string>{"IDENTITY_CONFLICT: Entity E-1 has conflicting kind"});
  EXPECT_EQ(snapshot["configuration_exceptions"][0]["state"], "CONFLICT");
  // Only what was stored before: one revision, one entity, no alias.
  EXPECT_EQ(count_rows(in.db, "contracts"), 1);
  EXPECT_EQ(count_rows(in.db, "entities"), 1);
  EXPECT_EQ(count_rows(in.db, "aliases"), 0);
  // The snapshot freezes the identities the archive holds, here the earlier E-1 alone, and not
  // those of the refused configuration.
  EXPECT_EQ(snapshot["identities"]["entities"].size(), 1u);
  EXPECT_EQ(count_rows(in.db, "files"), 3);
  EXPECT_EQ(count_rows(in.db, "runs"), 1);
}

// A run evaluates outside the write lock. When another writer changes what the run took from
// the archive meanwhile (stores one of its files first, records identities that conflict with its
// configuration), the run is evaluated again, and the stored run is the one a run made after
// that change would store: running the same inputs again finds it.
TEST(ArchiveService, AChangeWhileARunEvaluatesIsTakenIntoTheRun) {
  const std::string earlier_time = "2020-01-01T00:00:00+00:00";
  struct Case {
    const char* name;
    std::function<void(Inputs&)> change;
    std::function<void(const Json& snapshot)> check;
  };
  const Case cases[] = {
      {"a source stored first",
       [&](Inputs& in) {
         // A second store on the same archive with a clock fixed in 2020. It archives the same
         // bytes first, so their import time becomes the earlier one and the run has to adopt it.
         Store other(in.db, testing::fixed_clock(earlier_time));
         other.archive(testing::read_bytes(in.subcontractors));
       },
       [&](const Json& snapshot) {
         EXPECT_EQ(snapshot["sources"][2]["name"], "ap.csv");
         EXPECT_EQ(snapshot["sources"][2]["imported_at"], earlier_time);
         EXPECT_TRUE(snapshot["configuration_exceptions"].empty());
       }},
      {"a conflicting identity",
       [](Inputs& in) {
         Json earlier = testing::archive_contract();
         earlier["entities"] = Json::array({earlier["entities"][0]});
         earlier["entities"][0]["kind"] = "subcontractor";
         earlier["entities"][0]["aliases"] = Json::array();
         Store other(in.db);
         other.configure(earlier);
       },
       [](const Json& snapshot) {
         // The first evaluation saw no conflict, so this record can only come from the second one.
         EXPECT_EQ(codes(snapshot["configuration_exceptions"]),
                   std::vector<std::string>{"IDENTITY_CONFLICT: Entity E-1 has conflicting kind"});
         EXPECT_EQ(snapshot["identities"]["entities"].size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    int evaluations = 0;
    Json package;
    {
      ProgressScope scope([&](std::string_view phase, std::uint64_t) {
        // The sink is called on the running thread, so the change happens inside the run, after
        // the sources are read and before it is saved. The other writer can get in only because
        // the run holds no write lock here. The counter limits the change to the first evaluation,
        // and the second brings it to 2.
        if (phase == "Calculating" && evaluations++ == 0) c.change(in);
      });
      package = in.run();
    }
    EXPECT_EQ(evaluations, 2);
    const std::string run_id = in.run_id(package);
    c.check(in.snapshot(run_id));
    // The progress scope has ended, so this run is left undisturbed. It must arrive at the run
    // already stored, which shows that the disturbed run took in the whole change.
    EXPECT_EQ(in.run_id(in.run()), run_id);
    EXPECT_EQ(count_rows(in.db, "runs"), 1);
    EXPECT_EQ(canonical(replay(in.db, run_id)), canonical(package));
  }
}

// Three processes run into one new archive at the same moment, two of them with the very same
// inputs and all three sharing the configuration and the subcontractor file. Every run
// completes, the two alike store one run, and each stored snapshot names the import times the
// archive holds for its files.
TEST(ArchiveService, ThreeConcurrentRunsIntoOneArchiveAllComplete) {
  Inputs in;
  std::vector<fs::path> payrolls;
  // The two files differ in the date of P-3, 5 August in one and 6 August in the other, so they
  // lead to different runs.
  for (int k = 0; k < 2; ++k) {
    payrolls.push_back(in.dir / ("payroll-" + std::to_string(k) + ".csv"));
    testing::write_bytes(payrolls.back(), testing::archive_payroll_csv() + "P-3,W912-TEST-01," +
                                              "2026-08-0" + std::to_string(5 + k) +
                                              ",1001,1,50.00\n");
  }
  // The third job repeats the first payroll file, so three runs must leave two rows.
  payrolls.push_back(payrolls[0]);
  for (int round = 0; round < 3; ++round) {
    std::error_code ignored;
    // Each round starts without an archive, so creating the file is contested as well as writing
    // to it.
    fs::remove(in.db, ignored);
    std::vector<std::function<void()>> jobs;
    for (const fs::path& payroll : payrolls) {
      jobs.push_back(
          [&in, payroll] { corvalen::run(in.contract, {payroll}, {in.subcontractors}, in.db); });
    }
    EXPECT_EQ(testing::run_together(jobs), 0);
    const Json history = archived_history(in.db);
    ASSERT_EQ(history.size(), 2u);
    Connection db(in.db, OpenMode::read_only);
    for (const Json& row : history) {
      const std::string run_id = row["run_id"].get<std::string>();
      const Json snapshot = in.snapshot(run_id);
      for (const Json& source : snapshot["sources"]) {
        // Only one process can be the first to store a shared file. A snapshot that kept its own
        // clock reading instead of the stored time would differ here.
        Statement stored(db, "SELECT imported_at FROM files WHERE id = ?");
        stored.bind_text(1, source["file_id"].get<std::string>());
        ASSERT_TRUE(stored.step());
        EXPECT_EQ(source["imported_at"], stored.column_text(0)) << source["name"];
      }
      EXPECT_NO_THROW(replay(in.db, run_id));
    }
  }
}

TEST(ArchiveService, AFailingStepRollsBackTheWholeRun) {
  Inputs in;
  // The clock is asked once per archived file and once when the run is saved: fail the last.
  int calls = 0;
  const Clock clock = [&calls]() -> std::string {
    if (++calls == 4) throw Error("clock stopped");
    return "2026-08-06T14:03:27+00:00";
  };
  EXPECT_EQ(message_of([&] {
              run(in.contract, {in.payroll}, {in.subcontractors}, in.db, std::nullopt, clock);
            }),
            "clock stopped");
  EXPECT_EQ(calls, 4);
  for (const char* table : {"files", "contracts", "entities", "aliases", "runs"}) {
    EXPECT_EQ(count_rows(in.db, table), 0) << table;
  }
  // The export's files are written while the run is stored: a run that fails there leaves no
  // report, no temporary and no folder made for it, and an existing folder as it was.
  const fs::path existing = in.dir / "existing";
  fs::create_directories(existing);
  testing::write_bytes(existing / "keep.txt", "mine");
  for (const fs::path& output : {in.dir / "reports" / "new", existing}) {
    calls = 0;
    EXPECT_EQ(message_of([&] {
                run(in.contract, {in.payroll}, {in.subcontractors}, in.db, output, clock);
              }),
              "clock stopped")
        << output;
    EXPECT_EQ(count_rows(in.db, "runs"), 0);
  }
  EXPECT_FALSE(fs::exists(in.dir / "reports"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(existing))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
  // An unreadable configuration file is passed on before anything is archived.
  EXPECT_NE(
      message_of([&] { run(in.dir / "nope.json", {in.payroll}, {}, in.db); }).find("No such file"),
      std::string::npos);
  EXPECT_EQ(count_rows(in.db, "files"), 0);
}

TEST(ArchiveService, ExportWritesTheFourFilesOwnerOnly) {
  Inputs in;
  const auto output = in.dir / "reports" / "latest";
  fs::create_directories(output);
  // A file that is not part of the export must survive it, while the outdated report beside it
  // must be replaced.
  testing::write_bytes(output / "keep.txt", "mine");
  testing::write_bytes(output / "exceptions.json", "stale");
  const Json package = in.run(output);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(output)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"compliance_summary.json", "exceptions.json",
                                             "keep.txt", "manifest.json", "monthly_report.json"}));
  const Json manifest = load_json(testing::read_bytes(output / "manifest.json"));
  EXPECT_EQ(manifest["run_id"], in.run_id(package));
  for (const auto name : REPORT_FILES) {
    const std::string bytes = testing::read_bytes(output / std::string(name));
    // The manifest lists digests by full file name and takes them over the bytes on disk.
    EXPECT_EQ(manifest["sha256"][std::string(name)], digest(bytes));
    // Drops the five characters of ".json", so "exceptions.json" leads to the package member
    // "exceptions".
    const std::string member(name.substr(0, name.size() - 5));
    EXPECT_EQ(bytes, canonical(package[member]));
    struct stat st {};
    ::stat((output / std::string(name)).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(verify_package(output)["run_id"], in.run_id(package));

  // A failed export leaves the run archived.
  testing::write_bytes(in.dir / "a-file", "x");
  EXPECT_NE(message_of([&] { in.run(in.dir / "a-file" / "out"); }), NO_ERROR);
  // The failed export repeated the same inputs, so it met the existing row, and the failure did
  // not remove it.
  EXPECT_EQ(count_rows(in.db, "runs"), 1);
}

TEST(ArchiveService, ExportedFilesAreEachMembersCanonicalText) {
  // Member files are cut out of the package's canonical text; awkward layouts must survive.
  const Json package = {
      {"compliance_summary", {{"run_id", "x\n  \"y\": 1,"}, {"status", nullptr}}},
      {"exceptions", Json::array()},
      {"monthly_report", {{"a", {1, {{"b", "\n  \""}}, Json::object()}}, {"c", Json::object()}}},
      {"scalar", 5},
      {"text", "  \"last\","},
  };
  TempDir dir;
  // The strings hold text shaped like lines of the layout, with line breaks, quotes and trailing
  // commas. JSON writes a line break inside a string as an escape, so only real layout lines may
  // decide where a member is cut.
  export_package(package, dir.path());
  for (const auto& member : package.items()) {
    EXPECT_EQ(testing::read_bytes(dir / (member.key() + ".json")), canonical(member.value()))
        << member.key();
  }
  const Json manifest = load_json(testing::read_bytes(dir / "manifest.json"));
  EXPECT_EQ(manifest["sha256"].size(), 5u);
  // Canonical text ends with a line break, and the digest covers it.
  EXPECT_EQ(manifest["sha256"]["scalar.json"], digest(std::string("5\n")));
  // Member names become file names, so a name that leads out of the folder is refused, and it must
  // be refused before the folder is made.
  EXPECT_THROW(
      export_package({{"../escape", 1}, {"compliance_summary", {{"run_id", "x"}}}}, dir / "bad"),
      Error);
  EXPECT_FALSE(fs::exists(dir / "bad"));
}

TEST(ArchiveService, LargeMembersAreCutAndDigestedInBlocksAlike) {
  // Members of several megabytes are cut and hashed in blocks made on several threads; the files
  // and digests are still their canonical texts', for a member before others (its text ends with
  // the separating comma) and the last one, with digests made beforehand or during the export.
  Json rows = Json::array();
  for (int i = 0; i < 200000; ++i) rows.push_back({{"n", i}, {"text", "row " + std::to_string(i)}});
  const Json package = {{"a_first", rows},
                        {"compliance_summary", {{"run_id", "x"}}},
                        {"z_last", {{"rows", rows}, {"tail", "  \"end\","}}}};
  const std::string text = canonical(package);
  // Guards the test itself: with smaller members the work in blocks might not be reached. The
  // bound is 20 × 1,048,576 bytes.
  ASSERT_GT(text.size(), 20u << 20);
  const Json digests = member_digests(package, text);
  TempDir dir;
  // Without digests the export works them out as it writes; the next call is handed the ones made
  // above. Both must produce the same files and manifest.
  export_package_text(package, text, dir / "during");
  export_package_text(package, text, dir / "before", digests);
  for (const char* folder : {"during", "before"}) {
    SCOPED_TRACE(folder);
    const Json manifest = load_json(testing::read_bytes(dir / folder / "manifest.json"));
    EXPECT_EQ(manifest["sha256"], digests);
    for (const auto& member : package.items()) {
      const std::string name = member.key() + ".json";
      const std::string bytes = testing::read_bytes(dir / folder / name);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, many megabytes, on a
      // mismatch.
      EXPECT_TRUE(bytes == canonical(member.value())) << name;
      EXPECT_EQ(digests[name], digest(bytes)) << name;
    }
  }
  // A text that is not the package's canonical layout has no digests to give.
  EXPECT_TRUE(member_digests(package, canonical(Json::object())).is_null());
}

TEST(ArchiveService, ArchivedPackageExportsTheStoredPackage) {
  Inputs in;
  const Json package = in.run();
  const auto output = in.dir / "exported";
  const Json stored = archived_package(in.db, in.run_id(package), output);
  // The package read back from the archive is the one the run returned, down to its text.
  EXPECT_EQ(canonical(stored), canonical(package));
  EXPECT_EQ(verify_package(output)["run_id"], in.run_id(package));
  EXPECT_EQ(message_of([&] { archived_package(in.db, std::string(64, '0'), output); }),
            "Unknown archived run");
}

// Rewrites a stored run: `edit` changes the snapshot; `reseal` recomputes its run_id so that the
// snapshot stays self-consistent and is stored as a new run. Returns the run id to replay.
std::string tamper(const fs::path& db_path, const std::string& run_id,
                   const std::function<void(Json&)>& edit, bool reseal) {
  Connection db(db_path);
  Statement select(db, "SELECT snapshot, package, created_at FROM runs WHERE id = ?");
  select.bind_text(1, run_id);
  select.step();
  Json snapshot = load_json(select.column_text(0), true);
  // The package and the creation time are carried over unchanged, so the snapshot is the only
  // thing the edit alters.
  const std::string package = select.column_text(1);
  const std::string created = select.column_text(2);
  edit(snapshot);
  std::string id = run_id;
  if (reseal) {
    // The order matters: the old identifier has to go before the digest is taken and the new one
    // is put in afterwards, since the identifier never covers itself.
    snapshot.erase("run_id");
    id = digest(snapshot);
    snapshot["run_id"] = id;
  }
  // Without resealing the id is unchanged and the original row is replaced. With resealing the
  // edited snapshot has a new id, so it becomes a second row and the original stays.
  Statement write(db,
                  "INSERT OR REPLACE INTO runs (id, contract_id, month, created_at, snapshot, "
                  "package) VALUES (?, NULL, NULL, ?, ?, ?)");
  const std::string text = canonical(snapshot);
  write.bind_text(1, id).bind_text(2, created).bind_text(3, text).bind_text(4, package);
  write.run();
  return id;
}

TEST(ArchiveService, ReplayRefusalsInTheirOrder) {
  Inputs in;
  const std::string run_id = in.run_id(in.run());
  const Json original = in.snapshot(run_id);
  EXPECT_EQ(message_of([&] { replay(in.db, std::string(64, 'f')); }), "Unknown archived run");

  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    bool reseal;
    std::string message;
  };
  // Edits that are not resealed stop at the build or integrity check. Resealed ones pass both and
  // show the later checks: the archived source, the import, then the report. The first case has
  // two faults and must name the build, which fixes the order of those two checks.
  const Case cases[] = {
      {"another build, also tampered",
       [](Json& s) {
         s["engine_fingerprint"] = std::string(64, '0');
         s["config"]["contract_naics"] = "999999";
       },
       false, "Archived run needs its original engine build; restore that build to recalculate"},
      {"changed snapshot value", [](Json& s) { s["config"]["contract_naics"] = "999999"; }, false,
       "Archived snapshot integrity check failed"},
      {"unknown source file", [](Json& s) { s["sources"][1]["file_id"] = std::string(64, '1'); },
       true, "Archived source integrity check failed"},
      {"import error that no longer happens",
       [](Json& s) { s["imports"][0]["error"] = "old failure"; }, true,
       "Archived import cannot be reproduced with this dependency build"},
      {"different rows", [](Json& s) { s["imports"][0]["rows"][0]["values"]["hours"] = "9"; }, true,
       "Archived import cannot be reproduced with this dependency build"},
      {"different profile",
       [](Json& s) { s["imports"][0]["profile"]["columns"]["hours"] = "Missing heading"; }, true,
       "Archived import error changed"},
      {"report differs", [](Json& s) { s["identities"]["entities"][0]["name"] = "Renamed"; }, true,
       "Archived report differs from recalculated report"},
      // The imports are read side by side; the first import's fault is the one reported.
      {"both imports changed, error first",
       [](Json& s) {
         // The changed heading makes the first import fail although no error was recorded for it,
         // while the second has only a changed row. The message must be the first one's.
         s["imports"][0]["profile"]["columns"]["hours"] = "Missing heading";
         s["imports"][1]["rows"][0]["raw"] = Json::object();
       },
       true, "Archived import error changed"},
      {"both imports changed, rows first",
       [](Json& s) {
         s["imports"][0]["rows"][0]["values"]["hours"] = "9";
         s["imports"][1]["error"] = "old failure";
       },
       true, "Archived import cannot be reproduced with this dependency build"},
  };
  for (const Case& c : cases) {
    const std::string id = tamper(in.db, run_id, c.edit, c.reseal);
    EXPECT_EQ(message_of([&] { replay(in.db, id); }), c.message) << c.what;
    // An edit without resealing has overwritten the original row, so it is put back before the
    // next case edits it again.
    if (!c.reseal)
      tamper(
          in.db, run_id, [&](Json& s) { s = original; }, false);
  }
}

TEST(ArchiveService, ReplayTakesTheSnapshotInAnyLayoutOfTheSameValue) {
  // Replay checks the stored text's digest first and the snapshot's canonical text only when the
  // stored text is not the one the run identifier was taken of: a text in another layout, or
  // with its run_id elsewhere, still replays; a changed value still does not.
  Inputs in;
  const std::string run_id = in.run_id(in.run());
  const Json original = in.snapshot(run_id);
  // Replaces the stored text under the unchanged run id, so whether it replays depends on the text
  // alone.
  const auto store_text = [&](const std::string& text) {
    Connection db(in.db);
    Statement update(db, "UPDATE runs SET snapshot = ? WHERE id = ?");
    update.bind_text(1, text).bind_text(2, run_id);
    update.run();
  };
  Json run_id_first = Json::object();
  run_id_first["run_id"] = run_id;
  for (const auto& [key, value] : original.items()) {
    if (key != "run_id") run_id_first[key] = value;
  }
  // The first text is on a single line and the second indented with tabs. Neither has the stored
  // bytes, yet both hold the same value.
  for (const std::string& text : {original.dump(), run_id_first.dump(1, '\t')}) {
    store_text(text);
    EXPECT_NO_THROW(replay(in.db, run_id));
  }
  Json changed = original;
  changed["config"]["contract_naics"] = "999999";
  store_text(changed.dump());
  EXPECT_EQ(message_of([&] { replay(in.db, run_id); }), "Archived snapshot integrity check failed");
}

TEST(ArchiveService, ReplayChecksArchivedBytes) {
  Inputs in;
  const std::string run_id = in.run_id(in.run());
  {
    Connection db(in.db);
    Statement update(db, "UPDATE files SET data = ? WHERE id = ?");
    std::string changed = testing::archive_payroll_csv();
    // The text ends in "375.00" and a line break, so the third character from the end is the first
    // zero after the point. The cost becomes 375.90 and the length stays the same.
    changed[changed.size() - 3] = '9';
    // The row keeps the digest of the old bytes as its id, so the data no longer matches the name
    // it is stored under.
    update.bind_blob(1, changed).bind_text(2, digest(testing::archive_payroll_csv()));
    update.run();
  }
  EXPECT_EQ(message_of([&] { replay(in.db, run_id); }), "Archived source integrity check failed");
}

// A run whose sources the archive already holds under changed bytes stores nothing: its rows are
// never taken from bytes other than the ones it was given.
TEST(ArchiveService, ARunRefusesArchivedBytesChangedUnderItsSources) {
  Inputs in;
  in.run();
  {
    Connection db(in.db);
    Statement update(db, "UPDATE files SET data = ? WHERE id = ?");
    std::string changed = testing::archive_payroll_csv();
    changed[changed.size() - 3] = '9';
    update.bind_blob(1, changed).bind_text(2, digest(testing::archive_payroll_csv()));
    update.run();
  }
  const auto runs = [&] {
    Connection db(in.db);
    return db.query_text("SELECT count(*) FROM runs");
  };
  const std::string before = runs();
  // Another contract text makes another run over the same sources.
  Json contract = testing::archive_contract();
  contract["applicability_evidence"] = "Evidence file of the second run";
  testing::write_bytes(in.contract, canonical(contract));
  EXPECT_EQ(message_of([&] { in.run(); }), "Archived source integrity check failed");
  EXPECT_EQ(runs(), before);
}

TEST(ArchiveService, ReplayAcceptsAnUnchangedImportFailure) {
  Inputs in;
  // None of the headings that the payroll profile asks for is present, so the import fails while
  // the run itself still completes.
  testing::write_bytes(in.payroll, "Wrong,Headings\nx,y\n");
  const Json package = in.run(in.dir / "out");
  const std::string run_id = in.run_id(package);
  const Json snapshot = in.snapshot(run_id);
  // Only the start of the message is fixed here. Replay has to meet the same failure again and
  // accept it as the recorded outcome.
  EXPECT_EQ(snapshot["imports"][0]["error"].get<std::string>().rfind("Missing source columns: ", 0),
            0u);
  const auto output = in.dir / "replayed";
  EXPECT_EQ(canonical(replay(in.db, run_id, output)), canonical(package));
  EXPECT_EQ(verify_package(output)["run_id"], run_id);
}

TEST(ArchiveService, SourcesReadSideBySideKeepTheirOwnOutcomes) {
  // Both sources fail to import, each with its own message, recorded on its own import as when
  // the sources are read one after the other; the replay reproduces both.
  Inputs in;
  testing::write_bytes(in.payroll, "Wrong,Headings\nx,y\n");
  testing::write_bytes(in.subcontractors, "Other\n1\n");
  const Json package = in.run();
  const Json snapshot = in.snapshot(in.run_id(package));
  ASSERT_EQ(snapshot["imports"].size(), 2u);
  for (const Json& entry : snapshot["imports"]) {
    const std::string kind = entry["kind"];
    const fs::path path = kind == "payroll" ? in.payroll : in.subcontractors;
    const std::string bytes = testing::read_bytes(path);
    std::string alone;
    // Reads the source by itself, with the profile from the snapshot, to learn which message it
    // gives when nothing else is read beside it.
    try {
      read_source(path.filename().string(), bytes, entry["profile"], kind);
    } catch (const ImportFailure& failure) {
      alone = failure.what();
    }
    EXPECT_FALSE(alone.empty()) << kind;
    EXPECT_EQ(entry["error"], alone) << kind;
    EXPECT_TRUE(entry["rows"].empty()) << kind;
  }
  // The two messages must differ; otherwise an error recorded on the wrong import would go
  // unnoticed.
  EXPECT_NE(snapshot["imports"][0]["error"], snapshot["imports"][1]["error"]);
  EXPECT_EQ(canonical(replay(in.db, in.run_id(package))), canonical(package));
}

TEST(ArchiveService, EncryptedArchiveRunsAndReplays) {
  Inputs in;
  const Secret passphrase("correct horse battery");
  const auto db = in.dir / "workspace.sqlcipher";
  const Json package =
      run(in.contract, {in.payroll}, {in.subcontractors}, db, std::nullopt, {}, &passphrase);
  const std::string run_id = in.run_id(package);
  // The replay needs the passphrase again, because nothing from the earlier run is passed along to
  // open the file.
  EXPECT_EQ(canonical(replay(db, run_id, std::nullopt, &passphrase)), canonical(package));
  // Without the passphrase the file is not a database that plain SQLite can read.
  EXPECT_EQ(message_of([&] { replay(db, run_id); }), "file is not a database");
}

}  // namespace
}  // namespace corvalen
