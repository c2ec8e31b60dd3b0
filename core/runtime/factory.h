// The service factory: one registration list per interface, made on first use with the
// interface's default implementation; the newest registration is the one in force.
#pragma once

#include <type_traits>
#include <utility>

namespace quor {

// Names the default implementation that is made with an interface's list; void means the list
// starts empty. Specialise it next to the interface:
//   template <> struct FactoryDefault<IAppCountryProvider> { using type = EmptryCountryProvider; };
template <class Interface>
struct FactoryDefault {
  using type = void;
};

class Factory {
 public:
  // One registration in an interface's list. Construction links it at the head, so it takes
  // precedence over everything registered before; destruction unlinks it and the next item
  // (towards the default) is in force again. Lists have no lock: register during start-up.
  class FactoryItem {
   public:
    explicit FactoryItem(FactoryItem** list) noexcept : list_(list), next_(*list) {
      if (next_ != nullptr) next_->prev_ = this;
      *list_ = this;
    }
    virtual ~FactoryItem() {
      if (prev_ != nullptr) {
        prev_->next_ = next_;
      } else {
        *list_ = next_;
      }
      if (next_ != nullptr) next_->prev_ = prev_;
    }
    FactoryItem(const FactoryItem&) = delete;
    FactoryItem& operator=(const FactoryItem&) = delete;

   private:
    FactoryItem** list_;           // the list's head pointer
    FactoryItem* next_;            // towards the default
    FactoryItem* prev_ = nullptr;  // towards the head
  };

  // A registration for interface I: hands out the implementation it stands for.
  template <class I>
  class BaseTemplateItem : public FactoryItem {
   public:
    using FactoryItem::FactoryItem;
    virtual I* Instance() noexcept = 0;
  };

  template <class I, class Impl, bool Embedded = true>
  class TemplateItem;

  // The base of every interface the factory serves; knows the registration that holds it.
  template <class I>
  class BaseFactoryObject {
   public:
    virtual ~BaseFactoryObject() = default;
    BaseTemplateItem<I>* FactoryItemOf() const noexcept { return item_; }

   private:
    template <class, class, bool>
    friend class TemplateItem;
    BaseTemplateItem<I>* item_ = nullptr;
  };

  // A registration that holds its Impl object inside itself, made with the item.
  //   static Factory::TemplateItem<IAppCountryProvider, MyCountry> item;  // MyCountry now answers
  template <class I, class Impl>
  class TemplateItem<I, Impl, true> : public BaseTemplateItem<I> {
    static_assert(std::is_base_of_v<I, Impl>, "the implementation must derive from the interface");

   public:
    // Registers in the interface's own list (made with its default first).
    template <class... Args>
    explicit TemplateItem(Args&&... args)
        : TemplateItem(Factory::GetList<I>(), std::forward<Args>(args)...) {}
    // Registers in the given list.
    template <class... Args>
    explicit TemplateItem(FactoryItem** list, Args&&... args)
        : BaseTemplateItem<I>(list), object_(std::forward<Args>(args)...) {
      static_cast<BaseFactoryObject<I>&>(object_).item_ = this;
    }

    I* Instance() noexcept override { return &object_; }
    Impl& Object() noexcept { return object_; }

   private:
    Impl object_;
  };

  // The address of I's head pointer; the first call makes the list with its default item.
  template <class I>
  static FactoryItem** GetList() {
    static FactoryItem* head = nullptr;
    using Default = typename FactoryDefault<I>::type;
    if constexpr (!std::is_void_v<Default>) {
      // Made once, under thread-safe static initialisation; unlinked by the static destructors.
      static TemplateItem<I, Default> default_item(&head);
    }
    return &head;
  }

  // The implementation in force for I, or null when I's list is empty.
  template <class I>
  static I* Find() {
    FactoryItem* head = *GetList<I>();
    return head == nullptr ? nullptr : static_cast<BaseTemplateItem<I>*>(head)->Instance();
  }
};

}  // namespace quor
