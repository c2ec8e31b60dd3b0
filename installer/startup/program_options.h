// The installer's options record: one optional member per long command-line option. Nothing has
// a default; each reader decides what an option that was not given means.
//   ProgramOptions options;                 // every member not given
//   options.silent.value = true;
//   if (options.silent.value.value_or(false)) ...
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/elevation_state.h"

namespace quor::shared::setup::web {

using OptionList = std::vector<std::wstring>;
using OptionMap = std::map<std::wstring, std::wstring>;

template <class T>
struct ProgramOption {
  explicit ProgramOption(std::wstring key) : name(std::move(key)) {}

  // Empty when the option was not given.
  std::optional<T> value;
  // The option's key, as written after "--".
  std::wstring name;
  // The options log prints "HIDDEN" in place of the value.
  bool hidden = false;
};

// The members that an elevated re-launch reads back.
struct ElevationOptions {
  ProgramOption<appcore::elevation::ElevationState> privilege_elevation_state{
      L"privilege_elevation_state"};
  ProgramOption<bool> force_use_uac_privilege{L"force_use_uac_privilege"};
  ProgramOption<bool> macos_elevation_with_privileges{L"macos_elevation_with_privileges"};
};

// Members in record order. The key order used for parsing, logging and re-launch arguments is
// this order with the three elevation members last and update_immediately before multi_start
// (see ForEachOption).
struct ProgramOptions : ElevationOptions {
  // Every member not given; proxy_login and proxy_password are hidden from the options log.
  ProgramOptions();

  ProgramOption<bool> silent{L"silent"};
  ProgramOption<bool> run_after_install{L"run_after_install"};
  ProgramOption<bool> usual{L"usual"};
  ProgramOption<bool> important{L"important"};
  ProgramOption<bool> obsolete{L"obsolete"};
  ProgramOption<std::uint16_t> obsolence_days{L"obsolence_days"};
  ProgramOption<bool> suicide{L"suicide"};
  ProgramOption<bool> skip_check{L"skip_check"};
  ProgramOption<bool> skip_before_setup{L"skip_before_setup"};
  ProgramOption<bool> skip_download{L"skip_download"};
  ProgramOption<bool> skip_setup{L"skip_setup"};
  ProgramOption<bool> skip_analyze{L"skip_analyze"};
  ProgramOption<std::wstring> error{L"error"};
  ProgramOption<std::wstring> analyze_log_path{L"analyze_log_path"};
  ProgramOption<std::int64_t> os_support_type{L"os_support_type"};
  ProgramOption<OptionList> targets{L"targets"};
  ProgramOption<OptionMap> update_prefix{L"update_prefix"};
  ProgramOption<OptionMap> update_version{L"update_version"};
  ProgramOption<OptionMap> update_domain{L"update_domain"};
  ProgramOption<OptionMap> update_scheme{L"update_scheme"};
  ProgramOption<OptionMap> update_type{L"update_type"};
  ProgramOption<OptionList> update_block{L"update_block"};
  ProgramOption<std::wstring> scheme{L"scheme"};
  ProgramOption<std::wstring> lang{L"lang"};
  ProgramOption<std::wstring> original_user_locale{L"original_user_locale"};
  ProgramOption<std::int32_t> proxy_conn_type{L"proxy_conn_type"};
  ProgramOption<std::wstring> proxy_address{L"proxy_address"};
  ProgramOption<std::wstring> proxy_port{L"proxy_port"};
  ProgramOption<bool> proxy_use_auth{L"proxy_use_auth"};
  ProgramOption<std::wstring> proxy_login{L"proxy_login"};
  ProgramOption<std::wstring> proxy_password{L"proxy_password"};
  ProgramOption<std::wstring> install_path{L"install_path"};
  ProgramOption<std::wstring> user{L"user"};
  ProgramOption<std::wstring> pid{L"pid"};
  ProgramOption<OptionList> install_block{L"install_block"};
  ProgramOption<std::wstring> config_path{L"config_path"};
  ProgramOption<bool> save_user_preferences{L"save_user_preferences"};
  ProgramOption<bool> multi_start{L"multi_start"};
  ProgramOption<bool> update_immediately{L"update_immediately"};
  ProgramOption<std::wstring> log_path{L"log_path"};
  ProgramOption<std::wstring> raw_arguments{L"raw_arguments"};
  ProgramOption<OptionList> pass_through_options{L"pass_through_options"};
  ProgramOption<std::wstring> offline_archive{L"offline_archive"};
  ProgramOption<std::wstring> create_offline_archive{L"create_offline_archive"};
  ProgramOption<std::wstring> offline_package_type{L"offline_package_type"};
  ProgramOption<bool> gui_test{L"gui_test"};
  ProgramOption<std::wstring> gui_test_app_id{L"gui_test_app_id"};
  ProgramOption<std::wstring> target_platform{L"target_platform"};
  ProgramOption<bool> ui_testing{L"ui_testing"};
  ProgramOption<std::int32_t> page{L"page"};
  ProgramOption<std::int32_t> progress{L"progress"};
};

// Calls f(member) for each of the 54 members in key order.
template <class Options, class F>
void ForEachOption(Options& o, F&& f) {
  f(o.silent), f(o.run_after_install), f(o.usual), f(o.important), f(o.obsolete);
  f(o.obsolence_days), f(o.suicide), f(o.skip_check), f(o.skip_before_setup);
  f(o.skip_download), f(o.skip_setup), f(o.skip_analyze), f(o.error), f(o.analyze_log_path);
  f(o.os_support_type), f(o.targets), f(o.update_prefix), f(o.update_version);
  f(o.update_domain), f(o.update_scheme), f(o.update_type), f(o.update_block), f(o.scheme);
  f(o.lang), f(o.original_user_locale), f(o.proxy_conn_type), f(o.proxy_address);
  f(o.proxy_port), f(o.proxy_use_auth), f(o.proxy_login), f(o.proxy_password);
  f(o.install_path), f(o.user), f(o.pid), f(o.install_block), f(o.config_path);
  f(o.save_user_preferences), f(o.update_immediately), f(o.multi_start), f(o.log_path);
  f(o.raw_arguments), f(o.pass_through_options), f(o.offline_archive);
  f(o.create_offline_archive), f(o.offline_package_type), f(o.gui_test), f(o.gui_test_app_id);
  f(o.target_platform), f(o.ui_testing), f(o.page), f(o.progress);
  f(o.privilege_elevation_state), f(o.force_use_uac_privilege);
  f(o.macos_elevation_with_privileges);
}

// True when the bool option was given as true.
inline bool IsSet(const ProgramOption<bool>& option) { return option.value.value_or(false); }
// True when the text option was given with a non-empty value.
inline bool HasText(const ProgramOption<std::wstring>& option) {
  return option.value && !option.value->empty();
}

}  // namespace quor::shared::setup::web

namespace web {

// False when `silent` is true or `create_offline_archive` is non-empty: the run has no window.
bool IsGuiMode(const quor::shared::setup::web::ProgramOptions& options);

}  // namespace web
