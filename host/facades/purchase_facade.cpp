// TEMO.clsProductFacade: the purchase side's product facade.
#include "product_facade.hpp"

#include <quorvane/server.hpp>

namespace {

// Passes the purchase side's constant to the shared facade and registers the class under that same
// constant's progid, so both stay in step.
struct PurchaseFacade : quorvane::host::ProductFacade {
  PurchaseFacade() : ProductFacade(quorvane::host::kPurchaseSide) {}
};

const quorvane::server::ClassInfo kClasses[] = {
    {quorvane::host::kPurchaseSide.progid, "b2c4e6f8-1a3c-4e5f-9071-8293a4b5c6d7",
     &quorvane::server::make<PurchaseFacade>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
