// Placeholder until the search lands; replaced by the real one.
#include "search/search.hpp"

namespace tolvanek {
void krzyzowania_start(Form&, int32_t) {}
void mutacje_start(Form&, int32_t) {}
void Button2Click(Form&) {}
void Button5Click(Form& f) {
  f.uruchomiony = false;
  kopiuj_TRN(f.StringGrid6, f.StringGrid5);
}
}  // namespace tolvanek
