// The document registry: the document types that the main program's register
// (Presets\DocRegister.ini in the installation folder) describes, each with the tables that
// hold its data and the file each table is stored in. Read once, when the dialog is made;
// the phases walk it to import, save and load the document tables besides the fixed ones.
//
// The registry owns its documents, and each document its entries; the entries' table
// references point into the data modules, which outlive the registry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "migration/register/TemplateDocumenti.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

class TDocumenti {
 public:
  // One registered document: its id and the document itself. Documents are held through a
  // pointer so that the entry lists handed out stay valid while more documents are added.
  struct TVoce {
    std::string Id;
    std::unique_ptr<TDocRegistrato> Documento;
  };

  // The distinct files the registered entries bind to one table, in registration order.
  struct TFileDiTabella {
    TComponent* Tabella = nullptr;
    std::vector<std::string> File;
  };
  // The distinct tables the registered entries bind to one file, in registration order.
  struct TTabelleDiFile {
    std::string File;
    std::vector<TComponent*> Tabelle;
  };

  TDocumenti() = default;
  TDocumenti(const TDocumenti&) = delete;
  TDocumenti& operator=(const TDocumenti&) = delete;

  // Appends to the registry every document of the register, the file "DocRegister.ini" in
  // the folder "Presets" of `cartella_installazione`, in the register's section order; a
  // missing register adds nothing.
  // Modules are looked up among the components `applicazione` owns, tables among the
  // components of their module, all ignoring letter case. A section whose name repeats an
  // earlier one reads that earlier section again and registers its document once more.
  // An entry whose file name would reach outside the tables folder (see
  // MotivoFileTabellaRifiutato) keeps no table, so the phases leave it alone, and the user is
  // told about it in one box per entry (caption "Registro documenti"); the repeats of a
  // section name repeat no box.
  // A "NumeroElementi" that is no integer raises EConvertError "'%s' is not a valid integer
  // value"; the documents registered before that section stay. Returns true otherwise.
  // Every entry keeps the register's names for its element as written (TNomiRegistro), so
  // that no one needs to read the register again to name it.
  // Only the element keys that the register holds are visited, so the time taken grows with
  // the register's size and the entries registered, never with the counts it states.
  bool CaricaRegistro(const TApplication& applicazione, const Path& cartella_installazione);

  // Appends a document with copies of `elementi`, their register names included (the caller
  // keeps its list). Returns true.
  bool Registra(const std::string& id, const std::string& descrizione,
                const std::string& descrizione_ridotta, const std::string& campi_data,
                const std::string& categoria, const std::vector<TDocReg>& elementi);

  // The ids of the registered documents in registration order; repeated ids included.
  std::vector<std::string> ElencoDocumenti() const;
  // The entries of the first document whose id equals `id` ignoring letter case; an empty
  // list when no document has that id. A hashed search: walking every document's entries
  // costs time in proportion to the registry's size.
  const std::vector<TDocReg>& ElementiDocumento(std::string_view id) const;

  // Every registered document with its id, in registration order.
  const std::vector<TVoce>& Elenco() const { return elenco_; }

  // The bindings between tables and files over every registered document (also those whose
  // id repeats an earlier one) and every entry with a table. File names are compared ignoring
  // ASCII letter case; entries with an empty file name bind no file and are left out. A table
  // with more than one file, or a file with more than one table, is a conflict: saving such a
  // table to each of its files would give one file another file's records. Each costs time in
  // proportion to the registry's size.
  std::vector<TFileDiTabella> FilePerTabella() const;
  std::vector<TTabelleDiFile> TabellePerFile() const;

 private:
  std::vector<TVoce> elenco_;
  // Upper-cased id (as SameText compares) -> position in elenco_ of the first document with it.
  std::unordered_map<std::string, size_t> primo_con_id_;
};

// Why an entry's file name would make the phases read or write something other than a single
// file inside the tables folder: an absolute path, a drive, a climb to the parent folder, a
// folder separator, a wildcard or another character a file name cannot hold, a name that is
// no file name, or a device name. The reason is an Italian phrase for the user ("contiene un
// separatore di cartella"); empty when the name is acceptable. An empty name is acceptable
// (it names no file).
std::string MotivoFileTabellaRifiutato(std::string_view file_tabella);

}  // namespace qp
