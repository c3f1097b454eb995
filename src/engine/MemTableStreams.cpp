// The memory table's file and stream operations: they open the file or take the caller's
// stream and run a stream format's steps on it (see StreamFormat.h for the steps).
#include <memory>
#include <string>

#include "engine/Finally.h"
#include "engine/MemTable.h"
#include "engine/StreamFormat.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace qp {

namespace {

void CheckActive(const TmtCustomMemTable& table) {
  if (!table.Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void CheckFormat(const TmtCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError("No format specified.");
}

// A name beside `target` that no file has yet, for the image that replaces it.
Path TemporaryBeside(const Path& target) {
  const std::string base = TextFromPath(target.filename());
  for (int n = 0;; ++n) {
    Path candidate = target;
    candidate.replace_filename(PathFromText(base + ".~" + std::to_string(n) + ".tmp"));
    if (!FileExists(candidate)) return candidate;
  }
}

}  // namespace

void TmtCustomMemTable::SaveToFileViaFormat(const Path& path, TmtCustomStreamFormat* format) {
  CheckActive(*this);
  CheckFormat(format);

  if (format->sfAppend.Contains(sfSaveAppend) && FileExists(path)) {
    // An appending save adds to what is there, so it writes in place.
    TFileStream file(path, FileMode::OpenReadWrite);
    file.Seek(0, SeekOrigin::End);
    if (OnSave) OnSave(this, TmtMemTableStorageType::mtstFile, file);
    InternalSaveToStreamViaFormat(file, format);
    return;
  }

  // A save that fails part-way must not leave a truncated file where a good one was: the new
  // image is written beside the target, pushed to the disk, and only then put in its place in
  // one step. On failure the old file stays as it was and the partial image goes.
  FileSystem& fs = CurrentFileSystem();
  const Path target = fs.Resolve(path);
  const std::string target_name = TextFromPath(path);
  const Path temporary = TemporaryBeside(target);
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(temporary, FileMode::Create);
  } catch (const EFCreateError&) {
    throw EFCreateError(FormatMessage("Cannot create file %s", target_name.c_str()));
  }
  try {
    if (OnSave) OnSave(this, TmtMemTableStorageType::mtstFile, *file);
    InternalSaveToStreamViaFormat(*file, format);
    file->Flush();
    file.reset();
    if (!fs.RenameReplace(temporary, target)) {
      throw EFCreateError(FormatMessage("Cannot create file %s", target_name.c_str()));
    }
  } catch (...) {
    file.reset();
    fs.RemoveFile(temporary);
    throw;
  }
}

void TmtCustomMemTable::SaveToStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format) {
  CheckActive(*this);
  if (OnSave) OnSave(this, TmtMemTableStorageType::mtstStream, stream);
  InternalSaveToStreamViaFormat(stream, format);
}

void TmtCustomMemTable::InternalSaveToStreamViaFormat(TStream& stream,
                                                      TmtCustomStreamFormat* format) {
  CheckFormat(format);
  format->SetStreams(&stream);
  Finally forget([&] { format->ClearStreams(); });
  // The finishing also runs when BeforeSave fails, restoring whatever it had switched.
  Finally finish([&] { format->AfterSave(*this); });
  format->BeforeSave(*this);
  format->Save(*this);
}

void TmtCustomMemTable::LoadFromFileViaFormat(const Path& path, TmtCustomStreamFormat* format) {
  TFileStream file(path, FileMode::OpenRead);
  if (OnLoad) OnLoad(this, TmtMemTableStorageType::mtstFile, file);
  loading_file_ = true;
  Finally done([&] { loading_file_ = false; });
  InternalLoadFromStreamViaFormat(file, format);
}

void TmtCustomMemTable::LoadFromStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format) {
  if (OnLoad) OnLoad(this, TmtMemTableStorageType::mtstStream, stream);
  InternalLoadFromStreamViaFormat(stream, format);
}

void TmtCustomMemTable::InternalLoadFromStreamViaFormat(TStream& stream,
                                                        TmtCustomStreamFormat* format) {
  CheckFormat(format);
  // A file, and a stream read from its start, hold one table image and nothing else.
  const bool whole = loading_file_ || format->sfFromStart.Contains(sfLoadFromStart);
  loading_file_ = false;
  format->SetStreams(&stream, whole);
  Finally forget([&] { format->ClearStreams(); });
  // The finishing also runs when BeforeLoad fails (empty file, wrong signature), so that the
  // table gets back its lock, settings and state.
  Finally finish([&] { format->AfterLoad(*this); });
  format->BeforeLoad(*this);
  format->Load(*this);
}

void TmtCustomMemTable::SaveToFile(const Path& path) { SaveToFileViaFormat(path, DefaultFormat()); }

void TmtCustomMemTable::SaveToStream(TStream& stream) {
  SaveToStreamViaFormat(stream, DefaultFormat());
}

void TmtCustomMemTable::LoadFromFile(const Path& path) {
  LoadFromFileViaFormat(path, DefaultFormat());
}

void TmtCustomMemTable::LoadFromStream(TStream& stream) {
  LoadFromStreamViaFormat(stream, DefaultFormat());
}

}  // namespace qp
