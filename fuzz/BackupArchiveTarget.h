// What the backup archive fuzzer does with one input, shared with the test that replays the
// corpus and the regression inputs in the normal build.
//
// The input is opened as a backup archive with the reader that `restore` and the backup use,
// and every entry is read back. Opening or reading may fail, but only with one of the system's
// errors (qp::Exception); anything else escaping is a finding, and so is an entry that reads
// back whole with another length than the one its directory records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "backup/LettoreArchivio.h"
#include "platform/Exceptions.h"
#include "platform/WindowsNames.h"

namespace qp::fuzz {

enum class ArchiveOutcome { kRead, kRefused, kDamagedEntry };

inline ArchiveOutcome ReadBackupArchive(const uint8_t* data, size_t size) {
  std::unique_ptr<TLettoreArchivio> archive;
  try {
    archive = TLettoreArchivio::ApriMemoria(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.qbz");
  } catch (const Exception&) {
    return ArchiveOutcome::kRefused;
  }
  // What restore looks at before it unpacks anything.
  CommentoDiBackup(archive->Commento());
  ArchiveOutcome outcome = ArchiveOutcome::kRead;
  for (size_t i = 0; i < archive->Voci().size(); ++i) {
    const TVoceArchivio& entry = archive->Voci()[i];
    WindowsNameKey(entry.nome);
    TestoOrigine(entry.commento);
    uint64_t length = 0;
    try {
      archive->Leggi(i, [&](const char*, size_t n) { length += n; });
    } catch (const Exception&) {
      outcome = ArchiveOutcome::kDamagedEntry;
      continue;
    }
    if (length != entry.impronta.dimensione) {
      std::fprintf(stderr, "entry %zu read back %llu bytes, its directory says %llu\n", i,
                   static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(entry.impronta.dimensione));
      std::abort();
    }
  }
  return outcome;
}

}  // namespace qp::fuzz
