/*
 * Keeps a record's field formats in order, with a name index sorted by hash beside them, and
 * derives on demand a smaller format holding just the Record and RecordSet fields. RecordFormat is
 * a thin front: adds, renames and removals end in RecordFormatData, which checks the request,
 * drops the derived data and then updates list and index together. The two must agree, since each
 * index entry stores a position in the list. Only the cached pointer has a lock; the list and the
 * index have none, so a format must not be changed while another thread uses it.
 */
#include "data/records/record_format.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "data/records/field_exceptions.h"

namespace quor {

namespace {

constexpr wchar_t kDuplicateOnAdd[] = L"Ошибка! Поле с именем \"%1%\" уже входит в формат записи!";
constexpr wchar_t kDuplicateOnRename[] =
    L"Ошибка! Поле с именем \"%1%\" уже присутствует в формате записи!";
constexpr wchar_t kIndexOutOfRange[] =
    L"Индекс %1% выходит за пределы количества полей записи: %2%";
// Types numbered 60 and above are refused when a field is added; 59 is the last accepted number.
constexpr int kFirstInvalidType = 60;

}  // namespace

// Multiplies and adds over the characters, wrapping modulo 2^64, then folds the higher bits into
// the low ones. For "ab" the sum is 97 * 65599 + 98 = 6363201, and xor with 6363201 >> 16 = 97
// gives 6363168. An empty name hashes to 0.
std::uint64_t FieldNameHash(StringView name) noexcept {
  std::uint64_t hash = 0;
  for (const wchar_t c : name) {
    // Going through a signed 32-bit value gives the same hash whether a 32-bit wchar_t is signed
    // or unsigned.
    const auto unit = static_cast<std::int64_t>(static_cast<std::int32_t>(c));
    hash = hash * 65599u + static_cast<std::uint64_t>(unit);
  }
  return hash ^ (hash >> 16);
}

// Binary search, so the map must ascend by field index, as GetCopiedFormatData builds it. With
// nested fields at 1 and 3 the map is {1,0}, {3,1}: index 3 gives 1, while index 2 lands on the
// entry for 3 and gives nothing.
std::optional<std::size_t> FindNestedPosition(const NestedIndexMap& map,
                                              std::size_t index) noexcept {
  const auto it =
      std::lower_bound(map.begin(), map.end(), index,
                       [](const auto& entry, std::size_t key) { return entry.first < key; });
  if (it == map.end() || it->first != index) return std::nullopt;
  return it->second;
}

// The copied-format cache: a shared pointer behind a one-byte spin lock. Loads copy the pointer
// under the lock; stores swap it under the lock and release the old value after unlocking.
// (libstdc++ 12's atomic shared pointer releases its lock after a load with relaxed order, which
// leaves the pointer read unordered against the next store.)
class CopiedSlot {
 public:
  using Value = std::shared_ptr<const RecordFormat::CopiedFormatData>;

  Value Load() const {
    const Guard guard(lock_);
    return value_;
  }
  void Store(Value value) {
    {
      const Guard guard(lock_);
      // The old value leaves in the parameter and dies after the inner block. Dropping the last
      // reference can destroy a whole format, too much work to do under a spin lock.
      value_.swap(value);
    }
  }

 private:
  class Guard {
   public:
    explicit Guard(std::atomic<bool>& flag) : flag_(flag) {
      // exchange returns the previous flag, so false means the lock was just taken. The first
      // failure only pauses the processor; later ones sleep for 1000 ns, which lets a preempted
      // holder run.
      for (int attempt = 0; flag_.exchange(true, std::memory_order_acquire); ++attempt) {
        if (attempt == 0) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          const timespec pause{0, 1000};
          nanosleep(&pause, nullptr);
        }
      }
    }
    // Pairs with the acquire in the constructor: the next holder sees the pointer as this one left
    // it.
    ~Guard() { flag_.store(false, std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic<bool>& flag_;
  };

  mutable std::atomic<bool> lock_{false};
  Value value_;
};

// The field formats, the name index and the copied-format cache of one format. Field formats
// name this object as their owner, so a rename through a field format keeps the index right.
class RecordFormatData final : public FldFormatOwner {
 public:
  struct IndexEntry {
    std::uint64_t hash;
    std::wstring name;
    std::size_t index;
  };

  // Contiguous storage: RenameField depends on it to turn an address into a position. Adding or
  // removing fields can move the elements, so references to them should not be kept across such
  // changes.
  std::vector<FldFormat> fields;
  // Sorted by hash; equal hashes in insertion order.
  std::vector<IndexEntry> index;
  std::wstring name;
  CopiedSlot copied;

  // Finds the position by address. A format outside the list, such as one not yet appended, has no
  // index entry to maintain and simply takes the name.
  void RenameField(IFldFormat& format, StringView new_name) override {
    const auto* own = static_cast<const FldFormat*>(&format);
    if (fields.empty() || own < fields.data() || own >= fields.data() + fields.size()) {
      static_cast<FldFormat&>(format).AssignName(new_name);
      return;
    }
    Rename(static_cast<std::size_t>(own - fields.data()), new_name);
  }

  // Different names can share a hash, so the search starts at the first entry with that hash and
  // compares names until the hash changes.
  std::vector<IndexEntry>::const_iterator FindByName(StringView key) const noexcept {
    const std::uint64_t hash = FieldNameHash(key);
    auto it =
        std::lower_bound(index.begin(), index.end(), hash,
                         [](const IndexEntry& entry, std::uint64_t h) { return entry.hash < h; });
    for (; it != index.end() && it->hash == hash; ++it) {
      if (StringView(it->name) == key) return it;
    }
    return index.end();
  }

  void Insert(StringView key, std::size_t field) {
    const std::uint64_t hash = FieldNameHash(key);
    const auto at =
        std::upper_bound(index.begin(), index.end(), hash,
                         [](std::uint64_t h, const IndexEntry& entry) { return h < entry.hash; });
    index.insert(at, IndexEntry{hash, std::wstring(key.data(), key.size()), field});
  }

  // A linear scan, because the index is ordered by hash and not by position. Each field has one
  // entry, so the first match is enough.
  void EraseEntryOf(std::size_t field) {
    const auto it = std::find_if(index.begin(), index.end(),
                                 [&](const IndexEntry& entry) { return entry.index == field; });
    if (it != index.end()) index.erase(it);
  }

  // Callers that already loaded the derived data keep it alive through their own pointer; only
  // later requests rebuild it.
  void Reset() noexcept { copied.Store(nullptr); }

  // Doubles the room when the list is full, starting at 4: the fifth field raises it to 8.
  void Grow() {
    if (fields.size() < fields.capacity()) return;
    fields.reserve(fields.empty() ? 4 : fields.size() * 2);
  }

  // The new field format is complete before anything of the format changes.
  FldFormat& Append(FldFormat&& field) {
    const std::wstring& key = field.GetName();
    if (FindByName(key) != index.end()) ThrowInternalError(Format(kDuplicateOnAdd, key));
    Grow();
    index.reserve(index.size() + 1);
    Reset();
    fields.push_back(std::move(field));
    // The name is read back from the stored element because key refers into field, which has just
    // been moved from.
    Insert(fields.back().GetName(), fields.size() - 1);  // room reserved: cannot throw
    return fields.back();
  }

  void Rename(std::size_t field, StringView new_name) {
    const auto found = FindByName(new_name);
    if (found != index.end()) {
      // Renaming a field to its present name changes nothing and keeps the cache; the same name on
      // another field is an error.
      if (found->index == field) return;
      ThrowInternalError(Format(kDuplicateOnRename, new_name));
    }
    index.reserve(index.size() + 1);
    // new_name may view the very text that is about to be replaced or erased, so it is copied
    // while that text still exists.
    std::wstring copy(new_name.data(), new_name.size());
    Reset();
    EraseEntryOf(field);
    fields[field].AssignName(copy);
    Insert(copy, field);
  }

  void CheckIndex(std::size_t field) const {
    if (field >= fields.size()) ThrowValueIsOutOfRange(kIndexOutOfRange, field, fields.size());
  }

  // Indexes strictly ascending and below the count.
  void Remove(const std::vector<std::size_t>& removed) {
    if (removed.empty()) return;
    // With ascending input the last index is the largest, so checking it covers the rest.
    CheckIndex(removed.back());
    Reset();
    // Maps old positions to new ones, with -1 for removed fields. Removing {1, 3} from five fields
    // gives {0, -1, 1, -1, 2}, so the entry for field 4 now points at 2.
    std::vector<std::size_t> renumbered(fields.size());
    std::size_t next = 0, r = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (r < removed.size() && removed[r] == i) {
        ++r;
        renumbered[i] = static_cast<std::size_t>(-1);
        continue;
      }
      renumbered[i] = next++;
    }
    std::erase_if(index, [&](const IndexEntry& entry) {
      return renumbered[entry.index] == static_cast<std::size_t>(-1);
    });
    // Only positions change, not hashes, so the index stays sorted. Entries marked -1 must be gone
    // by now.
    for (IndexEntry& entry : index) entry.index = renumbered[entry.index];
    // Back to front, so that erasing one field does not shift the positions still to be erased.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
};

RecordFormat::RecordFormat() : data_(std::make_unique<RecordFormatData>()) {}

// Defined here because destroying the unique_ptr needs the complete RecordFormatData.
RecordFormat::~RecordFormat() = default;

void RecordFormat::Reserve(std::size_t n) {
  data_->fields.reserve(n);
  data_->index.reserve(n);
}

FldFormat& RecordFormat::AddField(StringView name, FieldType type, std::uint32_t flags) {
  // Tested before the field format is built, so a duplicate name is reported ahead of an invalid
  // type.
  if (data_->FindByName(name) != data_->index.end()) {
    ThrowInternalError(Format(kDuplicateOnAdd, name));
  }
  if (static_cast<int>(type) >= kFirstInvalidType)
    ThrowFieldFormatInvalidType(kFieldFormatInvalidTypeText);
  return data_->Append(FldFormat(data_.get(), name, type, flags, nullptr, nullptr));
}

// Copies the source's description into a new field format that names this format's data as its
// owner.
FldFormat& RecordFormat::AddField(const IFldFormat& source) {
  const std::wstring& name = source.GetName();
  if (data_->FindByName(name) != data_->index.end()) {
    ThrowInternalError(Format(kDuplicateOnAdd, name));
  }
  if (static_cast<int>(source.GetType()) >= kFirstInvalidType) {
    ThrowFieldFormatInvalidType(kFieldFormatInvalidTypeText);
  }
  return data_->Append(FldFormat(data_.get(), source, true, nullptr, true, nullptr));
}

std::size_t RecordFormat::GetFieldCount() const noexcept { return data_->fields.size(); }

std::size_t RecordFormat::GetFieldIndex(StringView name) const {
  const auto it = data_->FindByName(name);
  if (it == data_->index.end()) {
    ThrowFieldNameNotFound(-1, L"Ошибка! Имя поля \"" + std::wstring(name.data(), name.size()) +
                                   L"\" не найдено в формате записи!");
  }
  return it->index;
}

std::optional<std::size_t> RecordFormat::FindFieldIndex(StringView name) const noexcept {
  const auto it = data_->FindByName(name);
  if (it == data_->index.end()) return std::nullopt;
  return it->index;
}

const FldFormat& RecordFormat::GetFieldFormat(std::size_t index) const {
  data_->CheckIndex(index);
  return data_->fields[index];
}

FldFormat& RecordFormat::GetFieldFormat(std::size_t index) {
  data_->CheckIndex(index);
  return data_->fields[index];
}

void RecordFormat::RenameField(StringView old_name, StringView new_name) {
  data_->Rename(GetFieldIndex(old_name), new_name);
}

void RecordFormat::RenameField(std::size_t index, StringView new_name) {
  data_->CheckIndex(index);
  data_->Rename(index, new_name);
}

void RecordFormat::RemoveField(std::size_t index) { data_->Remove({index}); }

void RecordFormat::RemoveField(StringView name) { data_->Remove({GetFieldIndex(name)}); }

void RecordFormat::RemoveFields(std::vector<std::size_t> indexes) {
  std::sort(indexes.begin(), indexes.end());
  // Remove needs strictly ascending indexes: {3, 1, 3} is sorted to {1, 3, 3} and becomes {1, 3}.
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  data_->Remove(indexes);
}

// Adds the fields one by one, which builds a fresh index and ties each copy to the new owner. The
// derived data is not carried over; the copy builds its own when first asked.
std::shared_ptr<RecordFormat> RecordFormat::Clone(const RecordFormat& source) {
  auto copy = std::make_shared<RecordFormat>();
  copy->Reserve(source.GetFieldCount());
  for (const FldFormat& field : source.data_->fields) copy->AddField(field);
  copy->data_->name = source.data_->name;
  return copy;
}

// Order matters, and the format's own name takes no part in the comparison.
bool RecordFormat::operator==(const RecordFormat& other) const {
  if (this == &other) return true;
  const auto& a = data_->fields;
  const auto& b = other.data_->fields;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

const std::wstring& RecordFormat::GetName() const noexcept { return data_->name; }

// The cache survives a change of name, since the derived format does not carry it.
void RecordFormat::SetName(StringView name) { data_->name.assign(name.data(), name.size()); }

// Returns the cached data or builds it. Two threads may both find the cache empty and build equal
// results; the later store replaces the earlier, and each caller keeps a valid one. Without nested
// fields nested_format stays null, while index_map is still set, only empty.
std::shared_ptr<const RecordFormat::CopiedFormatData> RecordFormat::GetCopiedFormatData() const {
  if (auto cached = data_->copied.Load()) return cached;
  auto built = std::make_shared<CopiedFormatData>();
  auto map = std::make_shared<NestedIndexMap>();
  const auto& fields = data_->fields;
  const auto nested_count = static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [](const FldFormat& field) {
        return field.GetType() == FieldType::Record || field.GetType() == FieldType::RecordSet;
      }));
  if (nested_count != 0) {
    auto nested = std::make_shared<RecordFormat>();
    nested->Reserve(nested_count);
    map->reserve(nested_count);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldType type = fields[i].GetType();
      if (type != FieldType::Record && type != FieldType::RecordSet) continue;
      // The count before the add is the position the field is about to take, so this line must
      // precede AddField.
      map->emplace_back(i, nested->GetFieldCount());
      nested->AddField(fields[i]);
    }
    built->nested_format = std::move(nested);
  }
  built->index_map = std::move(map);
  std::shared_ptr<const CopiedFormatData> result = std::move(built);
  data_->copied.Store(result);
  return result;
}

void RecordFormat::ResetCopiedFormatData() noexcept { data_->Reset(); }

}  // namespace quor
