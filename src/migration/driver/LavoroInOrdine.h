// Work on numbered items (the files of a run's plan) spread over a few threads, each result
// taken on the calling thread in the items' order: what one thread would do item by item, in
// less time when the process has several processors. Each item's work must depend only on its
// item and on what no other item's work changes; what results from it is taken in order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qp {

// Runs `lavoro(indice, posto)` for every item from 0 to `quanti` - 1 on up to `lavoratori`
// threads of its own (none when `lavoratori` < 2, or when not one thread can be had: then each
// item is worked and taken on the calling thread in turn) and, on the calling thread in order
// of the items, `prendi(indice, posto)` once the item's work is done. `posto` (below
// `profondita`) names where the work leaves its result for `prendi`: no other item uses it
// between the two. No item is begun `profondita` or more places past the one whose turn it is
// to be taken, so that at most that many results are held at once.
//
// An exception from an item's work is thrown in that item's turn, instead of its `prendi`; one
// from `prendi` as it comes. Either way no further item is begun (those already begun are
// finished and let go), and every thread has ended when this returns or throws.
// REQUIRES: profondita > 0.
void EseguiInOrdine(size_t quanti, int lavoratori, size_t profondita,
                    const std::function<void(size_t indice, size_t posto)>& lavoro,
                    const std::function<void(size_t indice, size_t posto)>& prendi);

// The same for work that returns its result: `prendi(indice, risultato)` in order of the items,
// at most two results per thread held at once.
template <typename Risultato, typename Lavoro, typename Prendi>
void LavoroInOrdine(size_t quanti, int lavoratori, Lavoro lavoro, Prendi prendi) {
  const size_t profondita = 2 * static_cast<size_t>(lavoratori > 1 ? lavoratori : 1);
  std::vector<std::optional<Risultato>> posti(profondita);
  EseguiInOrdine(
      quanti, lavoratori, profondita,
      [&](size_t indice, size_t posto) { posti[posto].emplace(lavoro(indice)); },
      [&](size_t indice, size_t posto) {
        Risultato risultato = std::move(*posti[posto]);
        posti[posto].reset();
        prendi(indice, risultato);
      });
}

}  // namespace qp
