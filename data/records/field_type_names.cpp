/*
 * Turns a numeric field type id into its Russian display name by binary search in a constant
 * table. A hit returns a view of the table's text; a miss is logged and then thrown as an
 * exception that adds its own class to the type list of its base.
 */
#include "data/records/field_type_names.h"

#include <algorithm>
#include <array>

#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor {

namespace {

// The table's length is written out as 50: a new row needs a larger number, while a number too
// large adds zero-filled rows at the end and breaks the order the search relies on.
struct DisplayName {
  // A plain int, since the table also holds ids that FieldType does not name, such as 2 and 25.
  int type;
  const wchar_t* name;
};

// Sorted by id; several ids share a name.
constexpr std::array<DisplayName, 50> kDisplayNames = {{
    {1, L"Логическое"},
    {2, L"Идентификатор"},
    {3, L"Число целое"},
    {4, L"Число целое"},
    {5, L"Число целое"},
    {6, L"Число целое"},
    {7, L"Число вещественное"},
    {8, L"Число вещественное"},
    {9, L"Деньги"},
    {11, L"Строка"},
    {12, L"Флаги"},
    {13, L"Маска флагов"},
    {14, L"Перечисляемое"},
    {15, L"Дата"},
    {16, L"Время"},
    {17, L"Дата и время"},
    {18, L"Двоичное"},
    {19, L"Файл"},
    {20, L"Запись"},
    {21, L"Выборка"},
    {22, L"Иерархия"},
    {23, L"Связь"},
    {25, L"Условная связь расширения"},
    {26, L"Число целое"},
    {28, L"Число целое"},
    {30, L"Число целое"},
    {31, L"Число целое"},
    {34, L"UUID"},
    {35, L"XML"},
    {36, L"Массив чисел"},
    {37, L"Текстовый массив"},
    {38, L"Массив чисел"},
    {39, L"Массив чисел"},
    {40, L"Логический массив"},
    {41, L"Массив денег"},
    {42, L"Массив UUID"},
    {43, L"Массив даты"},
    {44, L"Массив времени"},
    {45, L"Массив даты-времени"},
    {46, L"Вещественный массив"},
    {47, L"Вещественный массив"},
    {48, L"Идентификатор"},
    {49, L"Число целое"},
    {51, L"Файл-rpc"},
    {52, L"Сортировка"},
    {53, L"Навигация"},
    {56, L"JSON-объект"},
    {57, L"Временной интервал"},
    {58, L"Массив временных интервалов"},
    {59, L"Результат навигации"},
}};

}  // namespace

std::vector<const std::type_info*> RPCTypeSystemExceptionConversionMap::TypeHierarchy() const {
  return AppendType<RPCTypeSystemExceptionConversionMap>(Exception::TypeHierarchy());
}

StringView FieldTypeDisplayName(int type) {
  const auto it = std::lower_bound(kDisplayNames.begin(), kDisplayNames.end(), type,
                                   [](const DisplayName& entry, int id) { return entry.type < id; });
  // The search stops at the first id not below the wanted one, so equality must be checked: 10
  // lands on 11, 0 (Void) lands on 1, and 60 reaches the end; all three fail.
  if (it != kDisplayNames.end() && it->type == type) return StringView(it->name);
  std::wstring details = L"Неизвестная константа типа поля.";
  // Logged first, because the throw below moves the text away.
  LogError(details);
  throw RPCTypeSystemExceptionConversionMap(-1, std::move(details),
                                            lang::Translate(kInternalErrorMessage));
}

}  // namespace quor
