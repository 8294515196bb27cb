/*
 * Carries out the benchmark's operations on a DoorFile, whose own fields are the exchange point:
 * keys and new doors are put there before a seek or an add, and each read leaves its door there to
 * be copied out. Open stacks the file system, the counting wrapper and the door file, and Close
 * takes them down in reverse. The reading and adding methods use file_ untested, so Open must come
 * first. Build works on objects of its own. Error codes become exceptions in Check, fatal errors
 * in Fatal.
 */
#include "bench/lintel_side.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "store/base/status.h"

namespace lintel::bench {
namespace {

using store::DoorFile;
using store::kRecordNotAvailable;

// The destination array sets the number of bytes copied; the Field supplies only the offset, so
// the two lengths must agree.
template <size_t N>
void Put(std::array<char, N>& to, const Record& from, Field field) {
  static_assert(N > 0);
  std::memcpy(to.data(), from.data() + field.offset, N);
}

// PutRecord and GetRecord hand the record's bytes straight to the store's packing routines, which
// is sound only while both sizes are equal.
static_assert(kRecordBytes == store::kRecordSize);

void PutRecord(DoorFile& f, const Record& r) {
  store::UnpackRecord(reinterpret_cast<const uint8_t*>(r.data()), f);
}

void GetRecord(Record& r, const DoorFile& f) {
  store::PackRecord(f, reinterpret_cast<uint8_t*>(r.data()));
}

// Longer text is cut at N and shorter text padded with blanks, so nothing of the previously read
// door stays in the field: "Oak" in five bytes becomes "Oak" and two blanks.
template <size_t N>
void SetText(std::array<char, N>& to, std::string_view text) {
  size_t n = std::min(N, text.size());
  std::memcpy(to.data(), text.data(), n);
  std::memset(to.data() + n, ' ', N - n);
}

void Fatal(std::string_view operation, int16_t code, std::string_view text) {
  throw std::runtime_error(store::FatalReport(operation, code, text));
}

}  // namespace

LintelSide::LintelSide(std::string dir) : dir_(std::move(dir)) {}

LintelSide::~LintelSide() {
  try {
    Close();
  } catch (const std::exception&) {
    // Closing after a failure: nothing more to report.
  }
}

// Looks at the code left by the latest call on file_, so it belongs directly after that call.
void LintelSide::Check(const char* operation) {
  if (file_->ErrorCode() != 0) {
    throw std::runtime_error("lintel: " + std::string(operation) + ": " +
                             std::to_string(file_->ErrorCode()) + " " +
                             std::string(file_->ErrorText()));
  }
}

void LintelSide::ToEntry(Entry& entry) {
  entry.position = file_->Position();
  GetRecord(entry.record, *file_);
}

void LintelSide::Build(const Catalogue& catalogue, uint64_t count,
                       const std::function<void(uint64_t)>& progress) {
  Close();
  std::unique_ptr<store::FileSystem> posix = store::NewPosixFileSystem(dir_);
  // Declared outside the inner block so that it outlives the file using it. Its syncs never enter
  // Syncs(), which counts only through counting_.
  CountingFileSystem unsynced(*posix, /*skip_syncs=*/true);
  {
    DoorFile file(unsynced);
    file.SetFatalHandler(Fatal);
    file.Create();
    if (file.ErrorCode() != 0) {
      throw std::runtime_error("lintel: create: " +
                               std::string(file.ErrorText()));
    }
    for (uint64_t i = 0; i < count; ++i) {
      Door door = catalogue.Make(i);
      PutRecord(file, door.record);
      file.D_COMMTS = door.memo;
      file.Add();
      if (file.ErrorCode() != 0) {
        throw std::runtime_error("lintel: add of door " + std::to_string(i) +
                                 ": " + std::to_string(file.ErrorCode()) + " " +
                                 std::string(file.ErrorText()));
      }
      // Reports full hundred thousands only: 250000 doors give calls at 100000 and 200000.
      if (progress && (i + 1) % 100000 == 0) progress(i + 1);
    }
    file.Close();
  }
}

void LintelSide::Open() {
  Close();
  posix_ = store::NewPosixFileSystem(dir_);
  counting_ = std::make_unique<CountingFileSystem>(*posix_, false);
  file_ = std::make_unique<DoorFile>(*counting_);
  file_->SetFatalHandler(Fatal);
  file_->Open();
  Check("open");
  file_->CacheHint(DoorFile::BY_D_NAME, 0.25);
  file_->CacheHint(DoorFile::BY_D_AUTHOR, 0.25);
}

void LintelSide::Close() {
  if (file_ != nullptr) {
    file_->CacheRelease(DoorFile::BY_D_NAME);
    file_->CacheRelease(DoorFile::BY_D_AUTHOR);
    file_->Close();
    file_.reset();
  }
  // The count is saved before the wrapper goes, so Syncs() keeps growing over sessions: 3 from a
  // closed one and 2 from the open one give 5.
  if (counting_ != nullptr) syncs_of_closed_ += counting_->syncs();
  counting_.reset();
  posix_.reset();
}

std::string LintelSide::TakeSyncLog() {
  return counting_ ? counting_->TakeSyncLog() : std::string();
}

uint64_t LintelSide::Syncs() const {
  return syncs_of_closed_ + (counting_ ? counting_->syncs() : 0);
}

void LintelSide::NameRows(std::string_view from, int rows, Page& page) {
  page.clear();
  // The seek takes its name from the file's field, so this must come before SetSequenceAt.
  SetText(file_->D_NAME, from);
  file_->SetSequenceAt(DoorFile::BY_D_NAME);
  Check("set sequence at a name");
  while (int(page.size()) < rows && !file_->AtEnd()) {
    file_->ReadNext();
    // Running out of records ends the page short; tested before Check, which would throw for this
    // code as for any other.
    if (file_->ErrorCode() == kRecordNotAvailable) break;
    Check("read next");
    ToEntry(page.emplace_back());
  }
}

void LintelSide::NamePageBefore(const Entry& anchor, Page& page) {
  page.clear();
  // Doors can share a name, so the position is given as well to land on this very door.
  Put(file_->D_NAME, anchor.record, kName);
  file_->SetSequenceAt(DoorFile::BY_D_NAME, anchor.position);
  Check("set sequence at a name and position");
  file_->ReadPrevious();  // the anchor itself
  Check("read previous (anchor)");
  while (int(page.size()) < kPageRows && !file_->AtStart()) {
    file_->ReadPrevious();
    if (file_->ErrorCode() == kRecordNotAvailable) break;
    Check("read previous");
    ToEntry(page.emplace_back());
  }
  // Rows arrive nearest first: with A, B, C before the anchor the reads give C, B, A, turned here
  // into key order.
  std::reverse(page.begin(), page.end());
}

void LintelSide::AuthorPage(const Entry& anchor, Page& page) {
  page.clear();
  Put(file_->D_AUTHOR, anchor.record, kAuthor);
  file_->SetSequenceAt(DoorFile::BY_D_AUTHOR, anchor.position);
  Check("set sequence at an author and position");
  // No read is discarded here, unlike in NamePageBefore, and the author is not compared, so a page
  // can run on into the next author's doors.
  while (int(page.size()) < kPageRows && !file_->AtEnd()) {
    file_->ReadNext();
    if (file_->ErrorCode() == kRecordNotAvailable) break;
    Check("read next by author");
    ToEntry(page.emplace_back());
  }
}

void LintelSide::ReadByPosition(uint32_t position, Door& door) {
  file_->ReadByPosition(position);
  Check("read by position");
  GetRecord(door.record, *file_);
  // The memo is not part of the packed record and has to be copied separately, here as in Add and
  // Build.
  door.memo = file_->D_COMMTS;
}

void LintelSide::Add(const Door& door) {
  PutRecord(*file_, door.record);
  file_->D_COMMTS = door.memo;
  file_->Add();
  Check("add");
}

void LintelSide::RebuildKeys() {
  file_->RebuildKeys();
  Check("rebuild keys");
}

void LintelSide::FirstPage(Page& page) {
  page.clear();
  // Takes the key order alone, with no start value, so no field has to be filled first.
  file_->SetSequence(DoorFile::BY_D_NAME);
  Check("set sequence");
  while (int(page.size()) < kPageRows && !file_->AtEnd()) {
    file_->ReadNext();
    if (file_->ErrorCode() == kRecordNotAvailable) break;
    Check("read next");
    ToEntry(page.emplace_back());
  }
}

}  // namespace lintel::bench
