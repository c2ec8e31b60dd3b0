// The compiled dictionary's failure texts of one language as the process's translator, for the
// scope of a test: the run's lines as a run with --lang=<code> words them.
//   ScopedFailureLanguage russian(L"ru");  FailureText(L"the archive is damaged") == L"архив
//   повреждён"
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/locale/compiled_dictionary_loader.h"
#include "core/text/failure_text.h"
#include "core/text/translate.h"

namespace quor::shared::setup::web::testing {

class ScopedFailureLanguage {
 public:
  explicit ScopedFailureLanguage(std::wstring code) {
    std::unique_ptr<lang::ITranslator> translator =
        std::make_unique<FailureTranslator>(std::move(code));
    lang::SetTranslator(std::move(translator));
  }
  ~ScopedFailureLanguage() {
    std::unique_ptr<lang::ITranslator> none;
    lang::SetTranslator(std::move(none));
  }
  ScopedFailureLanguage(const ScopedFailureLanguage&) = delete;
  ScopedFailureLanguage& operator=(const ScopedFailureLanguage&) = delete;

 private:
  class FailureTranslator : public lang::ITranslator {
   public:
    explicit FailureTranslator(std::wstring code) : code_(std::move(code)) {}
    std::wstring Translate(StringView text, StringView context) override {
      return TranslateTo(text, context, StringView(code_));
    }
    std::wstring TranslateTo(StringView text, StringView context, StringView code) override {
      for (const lang::CompiledLanguage& language : lang::CompiledLanguages()) {
        if (language.code != code) continue;
        for (const lang::CompiledDictionaryEntry& e : language.full) {
          if (!e.plural && e.context == context && e.text == text) return e.translation.str();
        }
      }
      return text.str();
    }

   private:
    std::wstring code_;
  };
};

}  // namespace quor::shared::setup::web::testing
