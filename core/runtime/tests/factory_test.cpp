// The service factory: the default is made with the list, later registrations win, and destroying
// a registration in any position leaves the others in order.
#include "core/runtime/factory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

class IService : public quor::Factory::BaseFactoryObject<IService> {
 public:
  virtual std::string Name() const = 0;
};

class NamedService : public IService {
 public:
  // The default argument supplies the name by which the tests recognise the factory's own default
  // object. Registered items pass a different name.
  explicit NamedService(std::string name = "default") : name_(std::move(name)) {}
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

// An interface whose list starts without a default.
class IOptional : public quor::Factory::BaseFactoryObject<IOptional> {
 public:
  virtual int Value() const = 0;
};

class Answer : public IOptional {
 public:
  explicit Answer(int value) : value_(value) {}
  int Value() const override { return value_; }

 private:
  int value_;
};

// An interface registered before anyone looked it up.
class ILate : public quor::Factory::BaseFactoryObject<ILate> {
 public:
  virtual std::string Name() const = 0;
};
// Paired with LateOverride so that the answer shows whether the default or the registration is in
// force.
class LateDefault : public ILate {
 public:
  std::string Name() const override { return "default"; }
};
class LateOverride : public ILate {
 public:
  std::string Name() const override { return "override"; }
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed here and opened again below. It also has to come before the first use of the
// interface's list, which would otherwise take the general template.
template <>
struct quor::FactoryDefault<IService> {
  using type = NamedService;
};
template <>
struct quor::FactoryDefault<ILate> {
  using type = LateDefault;
};

namespace {

using ServiceItem = quor::Factory::TemplateItem<IService, NamedService>;

TEST(FactoryTest, RegistrationOrderDecidesTheImplementationInForce) {
  struct Step {
    char op;           // '+' registers the named item, '-' destroys it
    const char* name;  // item name
    const char* head;  // the implementation in force afterwards
  };
  // The newest living registration is expected to win. After A, B, -B and C the living ones are A
  // and C, so removing A leaves C in force. Once D is added and C and D are gone, nothing
  // registered is left and the default answers again.
  const Step steps[] = {
      {'+', "A", "A"}, {'+', "B", "B"},       {'-', "B", "A"},  // destroying the head
      {'+', "C", "C"}, {'-', "A", "C"},                         // destroying one in the middle
      {'+', "D", "D"}, {'-', "C", "D"},       {'-', "D", "default"},
      {'+', "E", "E"}, {'-', "E", "default"},
  };
  ASSERT_NE(quor::Factory::Find<IService>(), nullptr);
  EXPECT_EQ(quor::Factory::Find<IService>()->Name(), "default");
  // Holding the items by pointer lets erase() destroy a registration in any position. Local
  // variables could be destroyed only in reverse order.
  std::map<std::string, std::unique_ptr<ServiceItem>> items;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.op) + step.name);
    if (step.op == '+') {
      items[step.name] = std::make_unique<ServiceItem>(std::string(step.name));
    } else {
      items.erase(step.name);
    }
    IService* found = quor::Factory::Find<IService>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), step.head);
  }
}

TEST(FactoryTest, ObjectKnowsItsItemAndExplicitListRegistrationWorks) {
  // The list is passed in explicitly here, and the remaining argument goes to the implementation's
  // constructor.
  ServiceItem item(quor::Factory::GetList<IService>(), std::string("explicit"));
  IService* found = quor::Factory::Find<IService>();
  ASSERT_EQ(found, item.Instance());
  EXPECT_EQ(found->Name(), "explicit");
  // The object leads back to its registration, and the registration leads to the object through
  // Instance() and Object().
  EXPECT_EQ(found->FactoryItemOf(), &item);
  EXPECT_EQ(&item.Object(), found);
}

TEST(FactoryTest, ListWithoutDefaultStartsEmpty) {
  EXPECT_EQ(quor::Factory::Find<IOptional>(), nullptr);
  {
    // Both registrations end with the block. The lookup after it must give null again, since this
    // interface has no default to fall back on.
    quor::Factory::TemplateItem<IOptional, Answer> first(1);
    quor::Factory::TemplateItem<IOptional, Answer> second(2);
    ASSERT_NE(quor::Factory::Find<IOptional>(), nullptr);
    EXPECT_EQ(quor::Factory::Find<IOptional>()->Value(), 2);
  }
  EXPECT_EQ(quor::Factory::Find<IOptional>(), nullptr);
}

TEST(FactoryTest, RegistrationBeforeFirstLookupStillBeatsTheDefault) {
  // This has to be the first use of ILate in the process, so no other test may look it up. The
  // default is made together with the list and must end up behind this registration.
  quor::Factory::TemplateItem<ILate, LateOverride> item;
  EXPECT_EQ(quor::Factory::Find<ILate>()->Name(), "override");
}

}  // namespace
