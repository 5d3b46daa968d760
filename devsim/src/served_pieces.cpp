// What mfp-devsim serves beside the still-image sockets; adding a piece adds one line here.
#include "devsim/served.h"

namespace devsim {

std::vector<std::unique_ptr<ServedPiece>> MakeServedPieces() {
  std::vector<std::unique_ptr<ServedPiece>> pieces;
  pieces.push_back(MakePanelPiece());
  pieces.push_back(MakeControlPiece());
  return pieces;
}

}  // namespace devsim
