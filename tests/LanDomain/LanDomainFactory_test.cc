/*
 * Checks that the LAN domain factory, reached through the process-wide facility manager, makes a
 * distinct PMLanDomain named LiveDomain_Lan on each request and gives null for any other name.
 */
#include "LanDomain/LanDomainFactory.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LanDomain/PMLanDomain.h"
#include "common/FacilityManager.h"

namespace lan_domain_factory_test {

// The static_cast takes for granted that the made facility is a PMLiveDomain; the test checks the
// real type separately with dynamic_cast.
PMLiveDomain* CreateByName(const std::string& name) {
  return static_cast<PMLiveDomain*>(FacilityManager::GetFacilityManager()->CreateFacility(name));
}

TEST(LanDomainFactoryTest, MakesANewDomainForItsNameOnly) {
  std::unique_ptr<PMLiveDomain> first(CreateByName("LiveDomain_Lan"));
  std::unique_ptr<PMLiveDomain> second(CreateByName("LiveDomain_Lan"));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Two requests under one name must yield separate objects, each deleted by its own unique_ptr.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(nullptr, dynamic_cast<PMLanDomain*>(first.get()));
  EXPECT_EQ("LiveDomain_Lan", first->GetDomainName());
  EXPECT_EQ(&LanDomainFactory::g_LanDomainFactory,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("LiveDomain_Lan"));
  // The factory serves no other name, even when asked directly.
  EXPECT_EQ(nullptr, LanDomainFactory::g_LanDomainFactory.CreateFacility("LiveDomain_Wan"));
  EXPECT_EQ(nullptr, LanDomainFactory::g_LanDomainFactory.CreateFacility(""));
}

}  // namespace lan_domain_factory_test
