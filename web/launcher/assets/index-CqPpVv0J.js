// Emberquaint Secure Viewer launcher page.
//
// Takes a review link from the program (launch global or deep-link event), from
// the page's own `invite` query value or from the user, and either sends the
// window on to the service's review page (review tokens) or shows one of the
// local screens (built-in samples, link status, sample viewer). The page stores
// nothing, requests nothing and calls no program command.

// The program's build rewrites this one literal to its service_origin setting.
const SERVICE_ORIGIN = "https://app.emberquaint.com";

const SERVICE_HOST = (() => {
  try {
    return new URL(SERVICE_ORIGIN).host;
  } catch {
    return SERVICE_ORIGIN;
  }
})();

const LINK_MAX_UNITS = 240;
const ID_PATTERN = /^[a-z0-9-]{1,64}$/;
const TOKEN_PATTERN = /^[0-9a-f]{48}$/;
const VERIFY_STEP_MS = 480;
const SUCCESS_STEP_MS = 420;
const FIT_THRESHOLD = 0.985;
const PAGE_WIDTH = 720;
const PAGE_HEIGHT = 570;
const STAGE_GUTTER = 56;
const THEME_COLORS = Object.freeze({ dark: "#0b1934", light: "#edf4ff" });
const EMAIL_EXAMPLE = "name@example.com";

const deepFreeze = (value) => {
  for (const inner of Object.values(value)) {
    if (inner && typeof inner === "object") deepFreeze(inner);
  }
  return Object.freeze(value);
};

export const SAMPLE_INVITES = deepFreeze({
  "local-demo": {
    id: "local-demo",
    status: "valid",
    sender: { en: "Emberquaint Demo", ar: "عرض Emberquaint التجريبي" },
    asset: { en: "Protected client handoff preview", ar: "معاينة محمية لتسليم عمل العميل" },
  },
  "larchmere-review": {
    id: "larchmere-review",
    status: "valid",
    sender: { en: "Larchmere Studio", ar: "استوديو لارشمير" },
    asset: { en: "Campaign direction — Review 01", ar: "اتجاه الحملة — المراجعة 01" },
  },
  "expired-sample": {
    id: "expired-sample",
    status: "expired",
    sender: { en: "Larchmere Studio", ar: "استوديو لارشمير" },
    asset: { en: "Expired campaign review", ar: "مراجعة حملة منتهية" },
  },
  "denied-sample": {
    id: "denied-sample",
    status: "denied",
    sender: { en: "Emberquaint Demo", ar: "عرض Emberquaint التجريبي" },
    asset: { en: "Restricted review", ar: "مراجعة مقيّدة" },
  },
});

export const TEXTS = deepFreeze({
  en: {
    skipToForm: "Skip to review link",
    launchTitle: "Open your review",
    launchIntro: "Choose “Open in app” on an Emberquaint review page, or paste your review link below.",
    manualLinkSummary: "Paste a review link",
    launchLinkLabel: "Review link",
    launchLinkPlaceholder: `Paste ${SERVICE_HOST}/…/view/…`,
    launchButton: "Open link",
    launchHint: "Paste the link you received from the file owner.",
    launchError: "Paste a valid Emberquaint review link.",
    launchSender: "Emberquaint Secure Viewer",
    launchAsset: "Waiting for a review link",
    product: "Protected Viewer",
    protectionActive: "Capture protection active",
    invitationLabel: "Shared work",
    trustTitle: "Review shared work in a protected viewer.",
    trustIntro:
      "Your viewing details may appear as a watermark. Access to the original file requires the owner’s approval.",
    trustAria: "Viewer protection status",
    localTitle: "Demo preview",
    localText: "Sample content for exploring the viewer",
    localState: "Demo",
    remoteTitle: "Controlled access",
    remoteText: "The owner’s access settings apply",
    remoteState: "Protected link",
    captureTitle: "Screen capture protection",
    captureText: "This viewer uses Windows capture protection",
    captureState: "Active",
    mockTitle: "Identity watermark",
    mockText: "Your viewing details appear on the preview",
    flowAria: "Identity then preview",
    flowIdentity: "Identity",
    flowPreview: "Preview",
    inviteFrom: "Shared by",
    inviteVerified: "Ready to open",
    accessEyebrow: "Viewing details",
    accessTitle: "Enter your details to view",
    accessIntro: "Enter your name and email to try the demo preview. No account is required.",
    accessIntroRemote: "Follow the review link’s instructions to confirm your viewing details.",
    nameLabel: "Full name",
    namePlaceholder: "Your full name",
    emailLabel: "Email address",
    emailPlaceholder: EMAIL_EXAMPLE,
    consentText: "I understand my name and email will appear on this demo preview.",
    consentTextRemote: "I understand my viewing details and access activity may be recorded for the file owner.",
    enterButton: "View preview",
    verifyingAccess: "Preparing preview…",
    verifiedAccess: "Preview ready",
    privacyNote: "This demo uses sample content. Your details are used in this preview and are not saved or sent.",
    privacyNoteRemote: "The file owner may see your viewing details and access activity.",
    previewEyebrow: "Protected preview",
    viewerTitle: "Sample work preview",
    protectedStatus: "Protected",
    localMockStatus: "Demo content",
    fitPreview: "Fit preview",
    actualSize: "Actual size",
    endSession: "End session",
    pagesLabel: "Pages",
    pagesAria: "Demo pages",
    viewerNotice: "You are viewing sample content. Open a review link to view a shared file.",
    inviteCheckLabel: "Link status",
    inviteExpiredTitle: "This invitation has expired",
    inviteExpiredCopy: "This review link has expired. Ask the file owner for a new link.",
    inviteDeniedTitle: "Access is unavailable",
    inviteDeniedCopy: "This review is unavailable. Contact the file owner to request access.",
    inviteMissingTitle: "Invitation not found",
    inviteMissingCopy: "We could not open this link. Check that you copied the full Emberquaint link and try again.",
    openDemoInvite: "Try a demo preview",
    inviteLocalNote: "You can explore the viewer with sample content.",
    footerText: "Protected client work delivery",
    nameRequired: "Enter your full name.",
    emailRequired: "Enter your email address.",
    emailInvalid: "Enter a valid email address.",
    consentRequired: "Confirm before continuing.",
    switchLanguage: "Switch to Arabic",
    otherLanguage: "العربية",
    switchLight: "Switch to light mode",
    switchDark: "Switch to dark mode",
    waitingTitle: "Open a shared file",
    waitingText: "Use the link you received",
    waitingState: "Waiting for link",
    waitingSession: "No link opened",
    waitingStatus: "Waiting",
    demoSession: "Demo preview",
    linkSession: "Shared review",
  },
  ar: {
    skipToForm: "انتقل إلى رابط المراجعة",
    launchTitle: "افتح مراجعتك",
    launchIntro: "اختر «فتح في التطبيق» من صفحة المراجعة على Emberquaint، أو الصق رابط المراجعة أدناه.",
    manualLinkSummary: "الصق رابط مراجعة",
    launchLinkLabel: "رابط المراجعة",
    launchLinkPlaceholder: `الصق رابط ${SERVICE_HOST}/…/view/…`,
    launchButton: "افتح الرابط",
    launchHint: "الصق الرابط الذي تلقيته من مالك الملف.",
    launchError: "الصق رابط مراجعة صحيحًا من Emberquaint.",
    launchSender: "عارض Emberquaint المحمي",
    launchAsset: "بانتظار رابط مراجعة",
    product: "العارض المحمي",
    protectionActive: "الحماية من الالتقاط مفعّلة",
    invitationLabel: "عمل مشترك",
    trustTitle: "راجع العمل المشترك في عارض محمي.",
    trustIntro: "قد تظهر بيانات المشاهدة الخاصة بك كعلامة مائية. يتطلب الوصول إلى الملف الأصلي موافقة المالك.",
    trustAria: "حالة حماية العارض",
    localTitle: "معاينة تجريبية",
    localText: "محتوى نموذجي لاستكشاف العارض",
    localState: "تجريبي",
    remoteTitle: "وصول مضبوط",
    remoteText: "تسري إعدادات الوصول التي حددها المالك",
    remoteState: "رابط محمي",
    captureTitle: "الحماية من التقاط الشاشة",
    captureText: "يستخدم العارض حماية Windows من التقاط الشاشة",
    captureState: "مفعّلة",
    mockTitle: "علامة مائية للهوية",
    mockText: "تظهر بيانات المشاهدة الخاصة بك على المعاينة",
    flowAria: "الهوية ثم المعاينة",
    flowIdentity: "الهوية",
    flowPreview: "المعاينة",
    inviteFrom: "مشاركة من",
    inviteVerified: "جاهز للفتح",
    accessEyebrow: "بيانات المشاهدة",
    accessTitle: "أدخل بياناتك للمشاهدة",
    accessIntro: "أدخل اسمك وبريدك الإلكتروني لتجربة المعاينة التجريبية. لا يلزم إنشاء حساب.",
    accessIntroRemote: "اتبع تعليمات رابط المراجعة لتأكيد بيانات المشاهدة الخاصة بك.",
    nameLabel: "الاسم الكامل",
    namePlaceholder: "اسمك الكامل",
    emailLabel: "البريد الإلكتروني",
    emailPlaceholder: EMAIL_EXAMPLE,
    consentText: "أفهم أن اسمي وبريدي الإلكتروني سيظهران على هذه المعاينة التجريبية.",
    consentTextRemote: "أفهم أن بيانات المشاهدة ونشاط الوصول الخاص بي قد يُسجَّلان لمالك الملف.",
    enterButton: "اعرض المعاينة",
    verifyingAccess: "جارٍ تجهيز المعاينة…",
    verifiedAccess: "المعاينة جاهزة",
    privacyNote: "يستخدم هذا العرض التجريبي محتوى نموذجيًا. تُستخدم بياناتك في هذه المعاينة فقط ولا تُحفظ ولا تُرسل.",
    privacyNoteRemote: "قد يرى مالك الملف بيانات المشاهدة ونشاط الوصول الخاص بك.",
    previewEyebrow: "معاينة محمية",
    viewerTitle: "معاينة عمل نموذجي",
    protectedStatus: "محمي",
    localMockStatus: "محتوى تجريبي",
    fitPreview: "ملاءمة المعاينة",
    actualSize: "الحجم الفعلي",
    endSession: "إنهاء الجلسة",
    pagesLabel: "الصفحات",
    pagesAria: "صفحات العرض التجريبي",
    viewerNotice: "أنت تشاهد محتوى نموذجيًا. افتح رابط مراجعة لعرض ملف مشترك.",
    inviteCheckLabel: "حالة الرابط",
    inviteExpiredTitle: "انتهت صلاحية هذه الدعوة",
    inviteExpiredCopy: "انتهت صلاحية رابط المراجعة هذا. اطلب من مالك الملف رابطًا جديدًا.",
    inviteDeniedTitle: "الوصول غير متاح",
    inviteDeniedCopy: "هذه المراجعة غير متاحة. تواصل مع مالك الملف لطلب الوصول.",
    inviteMissingTitle: "لم يتم العثور على الدعوة",
    inviteMissingCopy: "تعذّر فتح الرابط. تأكد من نسخ رابط Emberquaint كاملًا ثم حاول مجددًا.",
    openDemoInvite: "جرّب معاينة تجريبية",
    inviteLocalNote: "يمكنك استكشاف العارض باستخدام محتوى نموذجي.",
    footerText: "تسليم محمي لأعمال العملاء",
    nameRequired: "أدخل اسمك الكامل.",
    emailRequired: "أدخل بريدك الإلكتروني.",
    emailInvalid: "أدخل بريدًا إلكترونيًا صحيحًا.",
    consentRequired: "أكّد قبل المتابعة.",
    switchLanguage: "Switch to English",
    otherLanguage: "English",
    switchLight: "التبديل إلى الوضع الفاتح",
    switchDark: "التبديل إلى الوضع الداكن",
    waitingTitle: "افتح ملفًا مشتركًا",
    waitingText: "استخدم الرابط الذي تلقيته",
    waitingState: "بانتظار الرابط",
    waitingSession: "لم يُفتح أي رابط",
    waitingStatus: "بانتظار",
    demoSession: "معاينة تجريبية",
    linkSession: "مراجعة مشتركة",
  },
});

const safeMatches = (query) => {
  try {
    return typeof window !== "undefined" && window.matchMedia(query).matches;
  } catch {
    return false;
  }
};

const browserLanguage = () => {
  try {
    return String(navigator.language || "").toLowerCase();
  } catch {
    return "";
  }
};

export const pageState = {
  locale: browserLanguage().startsWith("ar") ? "ar" : "en",
  theme: safeMatches("(prefers-color-scheme: light)") ? "light" : "dark",
  guest: null,
  invite: SAMPLE_INVITES["local-demo"],
  screen: "launch",
};

// ---------------------------------------------------------------------------
// Review links

const originOf = (text) => {
  try {
    return new URL(text).origin;
  } catch {
    return null;
  }
};

export function parseReviewLink(text, origin = SERVICE_ORIGIN) {
  if (typeof text !== "string" || text.length > LINK_MAX_UNITS) return null;
  const trimmed = text.trim();
  const lowered = trimmed.toLowerCase();
  if (lowered.includes("..") || lowered.includes("%2e") || lowered.includes("#")) return null;

  let url;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  const segments = url.pathname.split("/").filter((segment) => segment !== "");

  let rawId;
  let pathLocale = null;
  if (url.protocol === "emberquaint:" && url.hostname === "review") {
    if (segments.length !== 1) return null;
    rawId = segments[0];
  } else if (
    url.protocol === "https:" &&
    url.origin === originOf(origin) &&
    url.username === "" &&
    url.password === ""
  ) {
    if (segments.length === 3 && (segments[0] === "ar" || segments[0] === "en") && segments[1] === "view") {
      pathLocale = segments[0];
      rawId = segments[2];
    } else if (segments.length === 2 && segments[0] === "view") {
      rawId = segments[1];
    } else {
      return null;
    }
  } else {
    return null;
  }

  let locale;
  let theme;
  for (const [key, value] of new URLSearchParams(url.search)) {
    if (key === "locale" && locale === undefined) locale = value;
    else if (key === "theme" && theme === undefined) theme = value;
    else return null;
  }

  const id = rawId.toLowerCase();
  if (!ID_PATTERN.test(id)) return null;
  if (locale && locale !== "ar" && locale !== "en") return null;
  if (theme && theme !== "light" && theme !== "dark") return null;

  return {
    id,
    locale: locale !== undefined ? locale : pathLocale,
    theme: theme !== undefined ? theme : null,
  };
}

export function remoteInvite(id) {
  return {
    id,
    kind: "remote",
    status: "valid",
    sender: { en: "Emberquaint secure link", ar: "رابط Emberquaint آمن" },
    asset: { en: "Protected document invitation", ar: "دعوة مستند محمي" },
  };
}

export function missingInvite(id) {
  return {
    id,
    status: "missing",
    sender: { en: "Unknown sender", ar: "مرسل غير معروف" },
    asset: { en: "Unknown protected review", ar: "مراجعة محمية غير معروفة" },
  };
}

export function classifyInvite(text, origin = SERVICE_ORIGIN) {
  const link = parseReviewLink(text, origin);
  const id = link ? link.id : null;
  const preferences = {
    preferredLocale: link && link.locale !== null ? link.locale : null,
    preferredTheme: link && link.theme !== null ? link.theme : null,
  };
  if (id !== null && Object.hasOwn(SAMPLE_INVITES, id)) {
    return { ...SAMPLE_INVITES[id], ...preferences };
  }
  if (id !== null && TOKEN_PATTERN.test(id)) {
    return { ...remoteInvite(id), ...preferences };
  }
  return missingInvite(id ?? "invalid-link");
}

const reviewPageAddress = (id, withTheme) => {
  const address = new URL(`/${pageState.locale}/view/${id}`, SERVICE_ORIGIN);
  const query = new URLSearchParams({ desktop: "1" });
  if (withTheme) query.set("theme", pageState.theme);
  address.search = query.toString();
  return address.href;
};

// ---------------------------------------------------------------------------
// Page elements

let elements = null;

function lookUpElements() {
  const byId = (id) => document.getElementById(id);
  const formCard = document.querySelector(".form-card");
  const guestForm = byId("guest-form");
  return {
    root: document.documentElement,
    metaColorScheme: document.querySelector('meta[name="color-scheme"]'),
    metaThemeColor: document.querySelector('meta[name="theme-color"]'),
    launchStage: byId("launch-stage"),
    launchForm: byId("launch-form"),
    protectedLink: byId("protected-link"),
    launchError: byId("launch-error"),
    manualLinkSummary: document.querySelector("#manual-link-fallback > summary"),
    identityStage: byId("identity-stage"),
    accessView: byId("access-view"),
    viewerView: byId("viewer-view"),
    guestForm,
    guestName: byId("guest-name"),
    guestEmail: byId("guest-email"),
    guestConsent: byId("guest-consent"),
    languageToggle: byId("language-toggle"),
    languageLabel: byId("language-label"),
    themeToggle: byId("theme-toggle"),
    endSession: byId("end-session"),
    viewerName: byId("viewer-name"),
    viewerEmail: byId("viewer-email"),
    watermarkLayer: byId("watermark-layer"),
    enterButton: byId("enter-button"),
    enterLabel: byId("enter-label"),
    fitDocument: byId("fit-document"),
    viewerTitle: byId("viewer-title"),
    inviteSender: byId("invite-sender"),
    inviteAsset: byId("invite-asset"),
    inviteStateView: byId("invite-state-view"),
    inviteStateIcon: byId("invite-state-icon"),
    inviteStateTitle: byId("invite-state-title"),
    inviteStateCopy: byId("invite-state-copy"),
    inviteStateCode: byId("invite-state-code"),
    openDemoInvite: byId("open-demo-invite"),
    accessIntro: byId("access-intro"),
    privacyNote: byId("privacy-note"),
    connectionTitle: byId("connection-title"),
    connectionText: byId("connection-text"),
    connectionState: byId("connection-state"),
    consentText: byId("consent-text"),
    nameError: byId("name-error"),
    emailError: byId("email-error"),
    consentError: byId("consent-error"),
    formCard,
    viewerStage: document.querySelector(".viewer-stage"),
    sessionChipValue: document.querySelector(".session-chip b"),
    inviteStatusValue: document.querySelector(".invite-context-status b"),
    inviteFromLine: document.querySelector(".invite-context-copy small"),
    guestErrors: guestForm ? Array.from(guestForm.querySelectorAll(".field-error")) : [],
  };
}

const texts = () => TEXTS[pageState.locale] ?? TEXTS.en;

export function localized(pair) {
  if (!pair || typeof pair !== "object") return "";
  return pair[pageState.locale] ?? pair.en ?? "";
}

// ---------------------------------------------------------------------------
// Rendering

export function renderPage() {
  const T = texts();
  const invite = pageState.invite;
  const onLaunch = pageState.screen === "launch";
  const remote = invite.kind === "remote";

  elements.launchStage.hidden = !onLaunch;
  elements.identityStage.hidden = onLaunch;
  elements.accessView.setAttribute("aria-labelledby", onLaunch ? "launch-title" : "access-title");
  if (elements.inviteFromLine) elements.inviteFromLine.hidden = onLaunch;

  const pick = (launchKey, remoteKey, localKey) => T[onLaunch ? launchKey : remote ? remoteKey : localKey];
  elements.inviteSender.textContent = onLaunch ? T.launchSender : localized(invite.sender);
  elements.inviteAsset.textContent = onLaunch ? T.launchAsset : localized(invite.asset);
  if (elements.sessionChipValue) {
    elements.sessionChipValue.textContent = pick("waitingSession", "linkSession", "demoSession");
  }
  if (elements.inviteStatusValue) {
    elements.inviteStatusValue.textContent = pick("waitingStatus", "inviteVerified", "localState");
  }
  elements.connectionTitle.textContent = pick("waitingTitle", "remoteTitle", "localTitle");
  elements.connectionText.textContent = pick("waitingText", "remoteText", "localText");
  elements.connectionState.textContent = pick("waitingState", "remoteState", "localState");

  elements.viewerTitle.textContent = localized(invite.asset);
  elements.accessIntro.textContent = remote ? T.accessIntroRemote : T.accessIntro;
  elements.privacyNote.textContent = remote ? T.privacyNoteRemote : T.privacyNote;
  elements.consentText.textContent = remote ? T.consentTextRemote : T.consentText;

  if (invite.status === "valid") {
    elements.inviteStateView.hidden = true;
    elements.accessView.hidden = !(pageState.screen === "access" || onLaunch);
    elements.viewerView.hidden = pageState.screen !== "viewer";
    return;
  }

  pageState.screen = "status";
  elements.accessView.hidden = true;
  elements.viewerView.hidden = true;
  elements.inviteStateView.hidden = false;
  elements.inviteStateIcon.dataset.state = invite.status;
  const [titleKey, copyKey] =
    invite.status === "expired"
      ? ["inviteExpiredTitle", "inviteExpiredCopy"]
      : invite.status === "denied"
        ? ["inviteDeniedTitle", "inviteDeniedCopy"]
        : ["inviteMissingTitle", "inviteMissingCopy"];
  elements.inviteStateTitle.textContent = T[titleKey];
  elements.inviteStateCopy.textContent = T[copyKey];
  elements.inviteStateCode.textContent = T[titleKey];
}

export function applyTheme() {
  const T = texts();
  const theme = pageState.theme === "light" ? "light" : "dark";
  elements.root.dataset.theme = theme;
  elements.metaColorScheme?.setAttribute("content", theme);
  elements.metaThemeColor?.setAttribute("content", THEME_COLORS[theme]);
  elements.themeToggle.setAttribute("aria-label", theme === "dark" ? T.switchLight : T.switchDark);
}

export function applyTexts() {
  const T = texts();
  elements.root.lang = pageState.locale;
  elements.root.dir = pageState.locale === "ar" ? "rtl" : "ltr";

  for (const node of document.querySelectorAll("[data-i18n]")) {
    const text = T[node.dataset.i18n];
    if (typeof text === "string") node.textContent = text;
  }
  for (const node of document.querySelectorAll("[data-i18n-placeholder]")) {
    const text = T[node.dataset.i18nPlaceholder];
    if (typeof text === "string") node.setAttribute("placeholder", text);
  }
  for (const node of document.querySelectorAll("[data-i18n-aria-label]")) {
    const text = T[node.dataset.i18nAriaLabel];
    if (typeof text === "string") node.setAttribute("aria-label", text);
  }

  elements.languageToggle.setAttribute("aria-label", T.switchLanguage);
  elements.languageLabel.textContent = T.otherLanguage;
  elements.themeToggle.setAttribute("aria-label", pageState.theme === "light" ? T.switchDark : T.switchLight);

  if (elements.enterButton.disabled) {
    elements.enterLabel.textContent = elements.formCard.classList.contains("is-success")
      ? T.verifiedAccess
      : T.verifyingAccess;
  }
  if (elements.viewerStage.classList.contains("is-fit")) {
    elements.fitDocument.textContent = T.actualSize;
  }
  if (elements.launchError.textContent !== "") {
    elements.launchError.textContent = T.launchError;
  }
  if (pageState.screen === "access" && elements.guestErrors.some((line) => line.textContent !== "")) {
    validateGuest(true);
  }
  renderPage();
}

// ---------------------------------------------------------------------------
// Links

export function openReviewLink(text) {
  const invite = classifyInvite(text, SERVICE_ORIGIN);
  pageState.invite = invite;
  if (invite.preferredLocale) pageState.locale = invite.preferredLocale;
  if (invite.preferredTheme) pageState.theme = invite.preferredTheme;
  applyTheme();

  if (invite.kind === "remote" && invite.status === "valid") {
    // Any identity steps still pending belong to the previous invite.
    cancelIdentitySequence();
    window.location.assign(reviewPageAddress(invite.id, true));
    return;
  }

  pageState.screen = invite.status === "valid" ? "access" : "status";
  resetGuest();
  applyTexts();
}

function submitLaunchForm(event) {
  event.preventDefault();
  const value = elements.protectedLink.value.trim();
  if (classifyInvite(value, SERVICE_ORIGIN).status === "missing") {
    elements.launchError.textContent = texts().launchError;
    elements.protectedLink.setAttribute("aria-invalid", "true");
    elements.protectedLink.focus();
    return;
  }
  elements.launchError.textContent = "";
  elements.protectedLink.setAttribute("aria-invalid", "false");
  openReviewLink(value);
}

function clearLaunchError() {
  elements.launchError.textContent = "";
  elements.protectedLink.setAttribute("aria-invalid", "false");
}

// ---------------------------------------------------------------------------
// Identity form

// The two timed steps of a running identity sequence, and the frame that fits
// the page once the viewer shows. Dropped whenever the guest is reset, so a
// reset guest never reaches the viewer.
let identitySteps = { timer: 0, frame: 0 };

function cancelIdentitySequence() {
  const pending = identitySteps.timer !== 0;
  clearTimeout(identitySteps.timer);
  cancelAnimationFrame(identitySteps.frame);
  identitySteps = { timer: 0, frame: 0 };
  if (!elements) return;
  elements.formCard.classList.remove("is-verifying", "is-success");
  elements.enterButton.disabled = false;
  if (pending) elements.enterLabel.textContent = texts().enterButton;
}

export function resetGuest() {
  cancelIdentitySequence();
  pageState.guest = null;
  elements.guestForm.reset();
  setFieldError(elements.guestName, "");
  setFieldError(elements.guestEmail, "");
  elements.consentError.textContent = "";
  elements.guestConsent.setAttribute("aria-invalid", "false");
  elements.watermarkLayer.replaceChildren();
  elements.viewerView.classList.remove("is-entering");
  elements.viewerStage.classList.remove("is-fit");
  elements.fitDocument.setAttribute("aria-pressed", "false");
  elements.fitDocument.textContent = texts().fitPreview;
}

export function setFieldError(input, message) {
  const text = typeof message === "string" ? message : "";
  const line = document.getElementById(`${input.id.replace(/^guest-/, "")}-error`);
  if (line) line.textContent = text;
  input.setAttribute("aria-invalid", text !== "" ? "true" : "false");
  input.closest(".field-group")?.classList.toggle("has-error", text !== "");
}

const hasEmailShape = (email) => {
  if (/\s/.test(email)) return false;
  const parts = email.split("@");
  if (parts.length !== 2 || parts[0] === "") return false;
  const domain = parts[1];
  return domain.length >= 3 && domain.slice(1, -1).includes(".");
};

export function validateGuest(show = true) {
  const T = texts();
  const name = elements.guestName.value.trim();
  const email = elements.guestEmail.value.trim();
  const nameMessage = name === "" ? T.nameRequired : "";
  const emailMessage = email === "" ? T.emailRequired : hasEmailShape(email) ? "" : T.emailInvalid;
  const consentMessage = elements.guestConsent.checked ? "" : T.consentRequired;
  if (show) {
    setFieldError(elements.guestName, nameMessage);
    setFieldError(elements.guestEmail, emailMessage);
    elements.consentError.textContent = consentMessage;
    elements.guestConsent.setAttribute("aria-invalid", consentMessage !== "" ? "true" : "false");
  }
  return nameMessage === "" && emailMessage === "" && consentMessage === "";
}

export function clearFieldErrorOnInput(event) {
  const input = event.currentTarget ?? event.target;
  if (input && typeof input.value === "string" && input.value.trim() !== "") setFieldError(input, "");
}

export function submitGuest(event) {
  event?.preventDefault();
  if (identitySteps.timer !== 0) return;
  if (pageState.invite.status !== "valid") {
    renderPage();
    return;
  }
  if (!validateGuest(true)) {
    elements.guestForm.querySelector('[aria-invalid="true"]')?.focus();
    return;
  }
  const guest = { name: elements.guestName.value.trim(), email: elements.guestEmail.value.trim() };
  pageState.guest = guest;

  if (pageState.invite.kind === "remote") {
    window.location.replace(reviewPageAddress(pageState.invite.id, false));
    return;
  }

  const invite = pageState.invite;
  // A step runs only while its guest and invite are still the page's own.
  const current = () => pageState.guest === guest && pageState.invite === invite;
  elements.formCard.classList.add("is-verifying");
  elements.formCard.classList.remove("is-success");
  elements.enterButton.disabled = true;
  elements.enterLabel.textContent = texts().verifyingAccess;

  identitySteps.timer = setTimeout(() => {
    if (!current()) return cancelIdentitySequence();
    elements.formCard.classList.remove("is-verifying");
    elements.formCard.classList.add("is-success");
    elements.enterLabel.textContent = texts().verifiedAccess;

    identitySteps.timer = setTimeout(() => {
      identitySteps.timer = 0;
      if (!current()) return cancelIdentitySequence();
      elements.viewerName.textContent = guest.name;
      elements.viewerEmail.textContent = guest.email;
      buildWatermark(guest.name, guest.email);
      elements.formCard.classList.remove("is-success");
      elements.enterButton.disabled = false;
      elements.enterLabel.textContent = texts().enterButton;
      pageState.screen = "viewer";
      renderPage();
      elements.viewerView.classList.add("is-entering");
      identitySteps.frame = requestAnimationFrame(() => {
        identitySteps.frame = 0;
        autoFitPreview();
      });
      elements.endSession.focus();
    }, SUCCESS_STEP_MS);
  }, VERIFY_STEP_MS);
}

// Unicode's explicit direction controls. A name that carries its own could
// close the watermark's isolates early and reorder the rest of the line.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const withoutBidiControls = (text) => String(text).replace(BIDI_CONTROLS, "");

export function buildWatermark(name, email) {
  const id = String(pageState.invite.id).toUpperCase();
  const gap = "  •  ";
  const line = `EMBERQUAINT${gap}\u2068${withoutBidiControls(name)}\u2069${gap}\u2068${withoutBidiControls(email)}\u2069${gap}${id}`;
  const spans = [];
  for (let index = 0; index < 7; index += 1) {
    const span = document.createElement("span");
    span.dir = "ltr";
    span.textContent = line;
    spans.push(span);
  }
  elements.watermarkLayer.replaceChildren(...spans);
}

// ---------------------------------------------------------------------------
// Pointer glow and fitted zoom

export function trackPointerGlow(event) {
  const card = elements.formCard;
  const box = card.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return;
  const x = ((event.clientX - box.left) / box.width) * 100;
  const y = ((event.clientY - box.top) / box.height) * 100;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return;
  card.style.setProperty("--pointer-x", `${x.toFixed(1)}%`);
  card.style.setProperty("--pointer-y", `${y.toFixed(1)}%`);
}

function resetPointerGlow() {
  elements.formCard.style.setProperty("--pointer-x", "78%");
  elements.formCard.style.setProperty("--pointer-y", "12%");
}

export function computeFitScale() {
  const stage = elements.viewerStage;
  const width = Math.max(stage.clientWidth - STAGE_GUTTER, 1);
  const height = Math.max(stage.clientHeight - STAGE_GUTTER, 1);
  const scale = Math.min(1, width / PAGE_WIDTH, height / PAGE_HEIGHT);
  stage.style.setProperty("--fit-scale", scale.toFixed(3));
}

function showFitState(fit) {
  const T = texts();
  elements.viewerStage.classList.toggle("is-fit", fit);
  elements.fitDocument.setAttribute("aria-pressed", fit ? "true" : "false");
  elements.fitDocument.textContent = fit ? T.actualSize : T.fitPreview;
}

export function autoFitPreview() {
  computeFitScale();
  const stored = Number.parseFloat(elements.viewerStage.style.getPropertyValue("--fit-scale"));
  showFitState(stored < FIT_THRESHOLD);
}

export function toggleFitPreview() {
  const fit = !elements.viewerStage.classList.contains("is-fit");
  if (fit) computeFitScale();
  showFitState(fit);
}

// The link field lives in the manual-link section, which stays open or closed as
// the user left it. A field in a closed section cannot take the focus, so the
// section's summary takes it instead.
function focusLaunchEntry() {
  elements.protectedLink.focus();
  if (document.activeElement !== elements.protectedLink) elements.manualLinkSummary?.focus();
}

// The shown screen's entry point: where a start puts the focus on the launch screen, else
// the screen's first control.
function focusShownScreen() {
  if (pageState.screen === "launch") focusLaunchEntry();
  else if (pageState.screen === "status") elements.openDemoInvite.focus();
  else elements.guestName.focus();
}

// A return by history must bring back nothing the user entered. The identity form opts out
// of the engine's saved form state (autocomplete off), which would otherwise refill it after
// the script has emptied it; a page kept whole in the back-forward cache is reset here.
// Such a page comes back in whatever state it was left: a review token sends the window on
// with the screen unchanged and the token as the invite, and a link's language may have been
// taken without the texts being drawn in it. So the screen, the texts and the focus are all
// settled again, as after a start.
export function resetRestoredPage() {
  resetGuest();
  elements.launchForm.reset();
  clearLaunchError();
  if (pageState.invite.kind === "remote") {
    // The token went to the service with the window; the page is back to handling no link.
    pageState.invite = SAMPLE_INVITES["local-demo"];
    pageState.screen = "launch";
  } else if (pageState.invite.status !== "valid") {
    pageState.screen = "status";
  } else if (pageState.screen !== "launch") {
    // A sample's viewer has no guest any more.
    pageState.screen = "access";
  }
  applyTheme();
  applyTexts();
  focusShownScreen();
}

export function endViewerSession() {
  resetGuest();
  pageState.screen = "launch";
  renderPage();
  focusLaunchEntry();
}

// ---------------------------------------------------------------------------
// Wiring and start

function isInsideInput(target) {
  const node = target instanceof Element ? target : target?.parentElement;
  return Boolean(node?.closest("input"));
}

function wireEvents() {
  const on = (target, type, handler) => target?.addEventListener(type, handler);

  on(elements.languageToggle, "click", () => {
    pageState.locale = pageState.locale === "ar" ? "en" : "ar";
    applyTexts();
  });
  on(elements.themeToggle, "click", () => {
    pageState.theme = pageState.theme === "light" ? "dark" : "light";
    applyTheme();
  });
  on(elements.launchForm, "submit", submitLaunchForm);
  on(elements.protectedLink, "input", clearLaunchError);
  on(elements.guestForm, "submit", submitGuest);
  on(elements.guestName, "input", clearFieldErrorOnInput);
  on(elements.guestEmail, "input", clearFieldErrorOnInput);
  on(elements.guestConsent, "change", () => {
    if (elements.guestConsent.checked) elements.consentError.textContent = "";
  });
  on(elements.endSession, "click", endViewerSession);
  on(elements.fitDocument, "click", toggleFitPreview);
  on(elements.openDemoInvite, "click", () => {
    openReviewLink("emberquaint://review/local-demo");
    elements.guestName.focus();
  });
  on(elements.formCard, "pointermove", trackPointerGlow);
  on(elements.formCard, "pointerleave", resetPointerGlow);

  if (typeof ResizeObserver === "function" && elements.viewerStage) {
    new ResizeObserver(() => {
      if (elements.viewerStage.classList.contains("is-fit")) computeFitScale();
    }).observe(elements.viewerStage);
  }

  window.addEventListener("emberquaint:deep-link", (event) => {
    const detail = event instanceof CustomEvent ? event.detail : undefined;
    if (typeof detail === "string") openReviewLink(detail);
  });

  window.addEventListener("pageshow", (event) => {
    if (event.persisted) resetRestoredPage();
  });

  document.addEventListener("contextmenu", (event) => event.preventDefault());
  document.addEventListener("dragstart", (event) => event.preventDefault());
  document.addEventListener("selectstart", (event) => {
    if (!isInsideInput(event.target)) event.preventDefault();
  });
}

function launchLinkAtStart() {
  const launchGlobal = window.__EMBERQUAINT_LAUNCH_URL__;
  if (launchGlobal !== undefined && launchGlobal !== null) {
    // The program only ever hands over a string; anything else counts as no link.
    return typeof launchGlobal === "string" ? launchGlobal : "";
  }
  let invite = null;
  try {
    invite = new URLSearchParams(window.location.search).get("invite");
  } catch {
    invite = null;
  }
  return invite ? `emberquaint://review/${invite}` : "";
}

function start() {
  elements = lookUpElements();
  wireEvents();
  applyTheme();
  applyTexts();
  const link = launchLinkAtStart();
  if (link !== "") {
    openReviewLink(link);
  } else {
    renderPage();
    focusLaunchEntry();
  }
}

start();
