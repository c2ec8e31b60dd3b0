// The page drawers of the window's states in their least form: each page shows the texts and the
// buttons a user needs to go on, under the element names the full pages keep, so that UI tests
// written against these names keep working when the full pages replace them. They draw inside the
// frame's content zone (560 × 480), with the frame's theme and font current.
//   pages::DrawFinishPage(view.PageContext());
#pragma once

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// The size of the content zone the pages draw in.
inline constexpr float kContentWidth = 560;
inline constexpr float kContentHeight = 480;

// "FinishButton" (FinishInstallClicked).
void DrawFinishPage(const PageContext& page);
// "UpdateButton" (StartSetupClicked) and "CancelButton" (CancelInstallDecision<true>).
void DrawActualVersionPage(const PageContext& page);
// "ContinueButton" (AttemptSetupClicked).
void DrawOSSupportMaybePage(const PageContext& page);
// "UpdateButton" (UpdateClicked) and, on the usual update, "HoldOverButton" (HoldOverClicked).
void DrawNewVersionPage(const PageContext& page);
// While the model's CancelPopupOpen is set: the modal "Close popup" with "CloseButton"
// (CancelInstallDecision<true>) and "MainButton" (CancelInstallDecision<false>).
void DrawCancelPopup(const PageContext& page);

}  // namespace quor::shared::setup::web::installer::pages
