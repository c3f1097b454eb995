#include "migration/driver/CartellaDebug.h"

namespace qp {

Path FileDiDebug(const Path& installazione, const std::string& nome) {
  FileSystem& fs = CurrentFileSystem();
  const Path cartella = installazione / kCartellaDebug;
  // Links are not followed: a link is refused, wherever it leads.
  if (fs.Kind(cartella, /*follow_links=*/false) == FileKind::Missing) {
    fs.CreateDirectories(cartella);
  }
  if (fs.Kind(cartella, /*follow_links=*/false) != FileKind::Directory) return {};
  Path file = cartella / PathFromText(nome);
  const FileKind genere = fs.Kind(file, /*follow_links=*/false);
  if (genere != FileKind::Missing && genere != FileKind::Regular) return {};
  return file;
}

}  // namespace qp
