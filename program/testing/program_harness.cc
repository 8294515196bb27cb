#include "program/testing/program_harness.h"

#include <algorithm>
#include <stdexcept>

#include "screen/picture.h"
#include "store/base/file_system_wrapper.h"
#include "store/base/status.h"

namespace lintel::program {
namespace {

template <size_t N>
void Fill(std::array<char, N>& to, std::string_view text) {
  to.fill(' ');
  text.copy(to.data(), std::min(N, text.size()));
}

// The harness's file system while it builds a fixture: syncs are left out
// (a sync of the in-memory file copies it whole, which makes a big fixture
// quadratic); the harness makes everything durable once at the end.
class UnsyncedFiles : public store::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  store::Status Open(std::string_view name, store::OpenMode mode,
                     std::unique_ptr<store::File>* out) override {
    std::unique_ptr<store::File> file;
    store::Status status = base().Open(name, mode, &file);
    if (file) *out = std::make_unique<UnsyncedFile>(std::move(file));
    return status;
  }

 private:
  struct UnsyncedFile : store::FileWrapper {
    using FileWrapper::FileWrapper;
    store::Status Sync() override { return store::Status(); }
  };
};

void Check(const store::DoorFile& f, const char* what) {
  if (f.ErrorCode() != 0) {
    throw std::runtime_error(std::string("fixture: ") + what + ": " +
                             std::string(f.ErrorText()));
  }
}

}  // namespace

void PutFixture(store::DoorFile& f, const FixtureDoor& d) {
  Fill(f.D_NAME, d.name);
  Fill(f.D_VER, d.version);
  Fill(f.D_DATE, d.date);
  Fill(f.D_AUTHOR, d.author);
  Fill(f.D_REGNUM, d.regnum);
  Fill(f.D_COST, d.cost);
  Fill(f.D_BBS, d.bbs);
  Fill(f.DBBSPHN, d.phone);
  Fill(f.D_COMMTS.text(), d.memo);
}

ProgramHarness::ProgramHarness(std::initializer_list<FixtureDoor> doors)
    : ProgramHarness(std::vector<FixtureDoor>(doors)) {}

ProgramHarness::ProgramHarness(const std::vector<FixtureDoor>& doors)
    : clock(screen::DayNumber(1994, 8, 18), 10 * 360000 + 1) {
  term.AttachClock(&clock);
  {
    UnsyncedFiles building(fs);
    store::DoorFile f(building);
    f.Create();
    Check(f, "create");
    for (const FixtureDoor& d : doors) {
      PutFixture(f, d);
      f.Add();
      Check(f, "add");
    }
    f.Close();
    Check(f, "close");
  }
  for (const std::string& name : fs.Names()) {
    std::vector<uint8_t> bytes;
    fs.Contents(name, &bytes);
    fs.SetContents(name, std::move(bytes));
  }
  program = std::make_unique<Program>(term, clock, fs);
  program->printer = &printer;
  printer.AttachClock(&clock);
  program->LN.Open();
  Check(program->LN, "open");
}

ProgramHarness::~ProgramHarness() = default;

int ProgramHarness::Run(const std::function<void(Program&)>& procedure) {
  try {
    procedure(*program);
    return -1;
  } catch (const screen::EndProgram& end) {
    return end.exit_code;
  }
}

std::vector<std::string> ProgramHarness::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(Row(row));
  return rows;
}

store::Model ProgramHarness::Stored() {
  std::unique_ptr<store::FaultFileSystem> copy = fs.Clone();
  store::DoorFile f(*copy);
  f.Open();
  // The program's changes since it opened reach the key files' disk state
  // only when it closes; a copy taken before that rebuilds them as the
  // next start would.
  if (f.ErrorCode() == store::kKeyFileMustBeRebuilt) f.RebuildKeys();
  Check(f, "open a copy");
  store::Model model;
  f.SetSequence(store::Key::kByName);
  for (f.ReadNext(); f.ErrorCode() == 0; f.ReadNext()) {
    model[f.Position()] = store::GetDoor(f);
  }
  return model;
}

}  // namespace lintel::program
