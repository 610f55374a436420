#pragma once
// The Orvane component: built by another program of the product and handed to the core, which
// only keeps the reference and lends it out through "get_orvane_callback".

#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

class OrvaneComponent : public utils::templ::IPolymorphic {
 public:
  ~OrvaneComponent() override = default;
};

}  // namespace core
}  // namespace sdk
