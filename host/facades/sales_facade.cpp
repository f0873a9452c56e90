// LIRN.clsProductFacade: the sales side's product facade.
#include "product_facade.hpp"

#include <quorvane/server.hpp>

namespace {

// Passes the sales side's constant to the shared facade and takes the registered progid from it
// too, so the two cannot diverge.
struct SalesFacade : quorvane::host::ProductFacade {
  SalesFacade() : ProductFacade(quorvane::host::kSalesSide) {}
};

const quorvane::server::ClassInfo kClasses[] = {
    {quorvane::host::kSalesSide.progid, "c3d5f7a9-2b4d-4f60-8182-93a4b5c6d7e8",
     &quorvane::server::make<SalesFacade>},
};

}  // namespace

QUORVANE_COMPONENT_LIBRARY(kClasses)
