// Element types by name: registration objects, construction, refusals.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <g2o/core/factory.h>

#include "compat/g2o/TestElements.h"

namespace {

using g2otest::DifferenceEdge;
using g2otest::VectorVertex;

// The factory is one object shared by the whole process, so a registration outlives a test unless
// something removes it; here the two proxies do so when their scope ends.
TEST(Factory, RegistrationObjectKnowsItsTypeForItsLifetime) {
  g2o::Factory& factory = *g2o::Factory::instance();
  {
    g2o::RegisterTypeProxy<VectorVertex> vertexProxy("TEST_VECTOR_VERTEX");
    g2o::RegisterTypeProxy<DifferenceEdge> edgeProxy("TEST_DIFFERENCE_EDGE");
    ASSERT_TRUE(vertexProxy.registered());
    ASSERT_TRUE(edgeProxy.registered());

    std::unique_ptr<g2o::HyperGraphElement> vertex = factory.construct("TEST_VECTOR_VERTEX");
    std::unique_ptr<g2o::HyperGraphElement> edge = factory.construct("TEST_DIFFERENCE_EDGE");
    EXPECT_NE(dynamic_cast<VectorVertex*>(vertex.get()), nullptr);
    EXPECT_NE(dynamic_cast<DifferenceEdge*>(edge.get()), nullptr);
    EXPECT_EQ(factory.tag(vertex.get()), "TEST_VECTOR_VERTEX");
    EXPECT_EQ(factory.tag(edge.get()), "TEST_DIFFERENCE_EDGE");
    EXPECT_TRUE(factory.knowsTag("TEST_VECTOR_VERTEX"));
  }
  // Leaving the scope destroyed the proxies and with them the registrations: the name is unknown,
  // construct() returns null, and tag() gives an empty string even for a live object of the type.
  EXPECT_FALSE(factory.knowsTag("TEST_VECTOR_VERTEX"));
  EXPECT_EQ(factory.construct("TEST_DIFFERENCE_EDGE"), nullptr);
  VectorVertex unregistered;
  EXPECT_EQ(factory.tag(&unregistered), "");
  EXPECT_EQ(factory.tag(nullptr), "");
}

// A refused registration leaves the first one in place, also after the
// refused registration object is gone.
TEST(Factory, RefusesAmbiguousRegistrations) {
  g2o::Factory& factory = *g2o::Factory::instance();
  g2o::RegisterTypeProxy<VectorVertex> original("TEST_ORIGINAL");
  ASSERT_TRUE(original.registered());
  {
    // The three proxies are refused for different reasons: the name is taken, the type already has
    // a name, and the name is empty.
    g2o::RegisterTypeProxy<DifferenceEdge> sameName("TEST_ORIGINAL");
    g2o::RegisterTypeProxy<VectorVertex> sameType("TEST_OTHER_NAME");
    g2o::RegisterTypeProxy<DifferenceEdge> noName("");
    EXPECT_FALSE(sameName.registered());
    EXPECT_FALSE(sameType.registered());
    EXPECT_FALSE(noName.registered());
  }
  EXPECT_FALSE(factory.registerType("TEST_NULL", nullptr));
  EXPECT_FALSE(factory.knowsTag("TEST_OTHER_NAME"));
  EXPECT_FALSE(factory.unregisterType("TEST_NEVER_REGISTERED"));
  // The name still makes a VectorVertex and not a DifferenceEdge, so sameName neither replaced the
  // entry nor removed it in its destructor.
  std::unique_ptr<g2o::HyperGraphElement> made = factory.construct("TEST_ORIGINAL");
  EXPECT_NE(dynamic_cast<VectorVertex*>(made.get()), nullptr);
}

}  // namespace
