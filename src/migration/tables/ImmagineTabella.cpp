#include "migration/tables/ImmagineTabella.h"

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/MemTable.h"
#include "engine/StreamFormat.h"
#include "platform/Stream.h"

namespace qp {

namespace {

// A stream that takes a table's image and compares it with a file's bytes instead of storing
// it. A save empties its stream first and then only appends. At the first difference it takes
// nothing more, which ends the save with the engine's write error: the rest of the image is
// not worth making.
class TConfrontoConFile final : public TStream {
 public:
  explicit TConfrontoConFile(TFileStream& file) : file_(file) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!uguale_) return 0;
    if (count > 0) {
      letti_.resize(static_cast<size_t>(count));
      uguale_ = file_.Read(letti_.data(), count) == count &&
                std::memcmp(letti_.data(), buffer, static_cast<size_t>(count)) == 0;
      if (!uguale_) return 0;
    }
    posizione_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t nuova = offset;
    if (origin == SeekOrigin::Current) nuova += posizione_;
    if (origin == SeekOrigin::End) nuova += posizione_;
    // Only a move to where the image already stands keeps the comparison in step.
    if (nuova != posizione_) uguale_ = false;
    return posizione_;
  }
  int64_t Size() override { return posizione_; }
  void SetSize(int64_t size) override {
    if (size != posizione_) uguale_ = false;
  }

  // True when the image was the file's bytes, all of them.
  bool Uguale() { return uguale_ && file_.Size() == posizione_; }

 private:
  TFileStream& file_;
  std::vector<char> letti_;
  int64_t posizione_ = 0;
  bool uguale_ = true;
};

}  // namespace

bool ImmagineUguale(TmtMemTable& tabella, TmtCustomStreamFormat& formato, const Path& percorso) {
  TmtProgressEvent avanzamento = std::exchange(tabella.OnProgress, nullptr);
  struct Ripristina {
    TmtMemTable& tabella;
    TmtProgressEvent& avanzamento;
    ~Ripristina() { tabella.OnProgress = std::move(avanzamento); }
  } ripristina{tabella, avanzamento};
  try {
    TFileStream file(percorso, FileMode::OpenRead);
    TConfrontoConFile confronto(file);
    tabella.SaveToStreamViaFormat(confronto, &formato);
    return confronto.Uguale();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qp
