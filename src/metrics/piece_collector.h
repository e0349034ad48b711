#pragma once

#include <cstdint>
#include <vector>

#include "metrics/collector.h"

namespace tallisk::metrics {

// A collector whose samples fall into pieces that change independently: a registry gathers each
// piece on its own and, while a piece's generation holds, reuses that piece's gathering and its
// encodings even when other pieces changed. A family's samples are listed piece by piece, in the
// order Pieces gives, each piece's sorted on its own; a series belongs to one piece only.
class PiecedCollector : public Collector {
 public:
  struct Piece {
    std::uint64_t id;          // names the piece across gatherings
    std::uint64_t generation;  // as Collector::Generation, for this piece alone
  };

  // The pieces as they are now, in output order. Read before collecting them: a change during a
  // collection then shows as a new generation.
  virtual std::vector<Piece> Pieces() const = 0;
  // Sends the samples of the piece `id` (none for an id no longer among Pieces).
  virtual void CollectPiece(std::uint64_t id, MetricSink& sink) const = 0;

  void Collect(MetricSink& sink) const override {
    for (const Piece& piece : Pieces()) CollectPiece(piece.id, sink);
  }
};

}  // namespace tallisk::metrics
