// The toolbar update module's cases, shared by `node --test` and the run in WebKitGTK, so both
// engines check the same table. Plain data and a runner; nothing here needs Node or a document.

const IDLE = {
  available: false,
  installing: false,
  label: '立即更新 Tavrin',
  notes: '',
  percent: null,
  phase: 'idle',
  policy: 'prompt',
  tooltip: '发现新版本，点击更新',
  version: '',
  visible: false,
};

const downloading = (downloadedBytes, totalBytes) => ({
  available: true,
  installing: true,
  phase: 'downloading',
  version: '0.2.0',
  downloadedBytes,
  totalBytes,
});

// `state` is passed as the only argument (`args` overrides it, for the missing-argument case);
// `expect` lists the keys that must come out so; `exact` is the whole output, keys in order.
export const presentationCases = [
  { name: 'no argument', args: [], exact: IDLE },
  { name: 'null', state: null, exact: IDLE },
  { name: 'empty object', state: {}, exact: IDLE },
  { name: "the toolbar page's starting value", state: { available: false, installing: false }, exact: IDLE },
  {
    name: 'offered update with notes and install on quit',
    state: { available: true, phase: 'available', version: '0.2.0', notes: '  修复若干问题\n', policy: 'installOnQuit' },
    exact: {
      available: true,
      installing: false,
      label: '立即更新 Tavrin 0.2.0',
      notes: '修复若干问题',
      percent: null,
      phase: 'available',
      policy: 'installOnQuit',
      tooltip: '发现新版本：Tavrin 0.2.0，点击更新',
      version: '0.2.0',
      visible: true,
    },
  },
  {
    name: 'offered update without a version',
    state: { available: true, phase: 'available' },
    expect: { label: '立即更新 Tavrin', tooltip: '发现新版本，点击更新', visible: true },
  },
  {
    name: 'downloading 50 of 200 bytes',
    state: downloading(50, 200),
    expect: { percent: 25, label: '正在下载 25% Tavrin 0.2.0', tooltip: '正在下载 25% Tavrin 0.2.0…', installing: true },
  },
  {
    name: 'downloading without a total',
    state: downloading(10, null),
    expect: { percent: null, label: '正在下载 Tavrin 0.2.0', tooltip: '正在下载 Tavrin 0.2.0…' },
  },
  { name: 'downloading with a total of 0', state: downloading(10, 0), expect: { percent: null } },
  { name: 'downloading past the total', state: downloading(300, 200), expect: { percent: 100 } },
  { name: '29 of 100 rounds down in double precision', state: downloading(29, 100), expect: { percent: 28 } },
  { name: 'a negative count counts as 0', state: downloading(-5, 100), expect: { percent: 0 } },
  { name: 'a count that is no number counts as 0', state: downloading('many', 100), expect: { percent: 0 } },
  {
    name: 'verifying with both counts known',
    state: { phase: 'verifying', version: '0.2.0', downloadedBytes: 100, totalBytes: 100 },
    expect: { percent: null, installing: true, label: '正在校验更新 Tavrin 0.2.0', tooltip: '正在校验更新 Tavrin 0.2.0…' },
  },
  {
    name: 'checking',
    state: { phase: 'checking', version: '0.2.0' },
    expect: { label: '正在确认更新 Tavrin 0.2.0', visible: true, installing: true },
  },
  {
    name: 'installing',
    state: { phase: 'installing' },
    expect: { label: '正在校验并安装 Tavrin', tooltip: '正在校验并安装 Tavrin…', visible: true },
  },
  {
    name: 'no phase but installing',
    state: { installing: true, available: true },
    expect: { phase: 'installing', installing: true, label: '正在校验并安装 Tavrin' },
  },
  { name: 'no phase but available', state: { available: true }, expect: { phase: 'available', visible: true } },
  {
    name: 'a version with blanks around it',
    state: { available: true, phase: 'available', version: '  0.2.0 ' },
    expect: { version: '0.2.0', label: '立即更新 Tavrin 0.2.0', tooltip: '发现新版本：Tavrin 0.2.0，点击更新' },
  },
  {
    name: 'a version of blanks only',
    state: { available: true, phase: 'available', version: '   ' },
    expect: { version: '', label: '立即更新 Tavrin', tooltip: '发现新版本，点击更新' },
  },
  {
    name: 'pending restart',
    state: { available: true, phase: 'pendingRestart', version: '0.2.0' },
    expect: { visible: true, installing: false, label: '正在自动重启 Tavrin 0.2.0', tooltip: 'Tavrin 0.2.0 已安装，正在自动重启' },
  },
  {
    name: 'restart failed',
    state: { available: true, phase: 'pendingRestart', version: '0.2.0', errorCode: 'restart_failed' },
    expect: { label: '自动重启失败，点击重试 Tavrin 0.2.0', tooltip: 'Tavrin 0.2.0 已安装，自动重启失败，点击重试' },
  },
  {
    name: 'restart failed without a version',
    state: { phase: 'pendingRestart', errorCode: 'restart_failed' },
    expect: { label: '自动重启失败，点击重试', tooltip: 'Tavrin 已安装，自动重启失败，点击重试', visible: true },
  },
  {
    name: 'an error code outside pending restart changes nothing',
    state: { available: true, phase: 'available', version: '0.2.0', errorCode: 'restart_failed' },
    expect: { label: '立即更新 Tavrin 0.2.0' },
  },
  {
    name: 'failed, with a version',
    state: { available: true, phase: 'error', version: '0.2.0', errorCode: 'download_failed' },
    expect: { visible: true, label: '更新失败，点击重试 0.2.0', tooltip: '更新失败，点击重试 Tavrin 0.2.0' },
  },
  {
    name: 'ready to install',
    state: { available: true, phase: 'readyToInstall', version: '0.2.0', policy: 'installOnQuit' },
    expect: {
      visible: true,
      installing: false,
      label: '退出时自动安装并重启 Tavrin 0.2.0',
      tooltip: 'Tavrin 0.2.0 已准备，将在退出时安装并自动重启',
    },
  },
  { name: 'an unknown policy is prompt', state: { policy: 'InstallOnQuit' }, expect: { policy: 'prompt' } },
  { name: 'mandatory stays', state: { policy: 'mandatory' }, expect: { policy: 'mandatory' } },
  {
    name: 'any phase text counts',
    state: { available: true, phase: 'somewhere' },
    expect: { phase: 'somewhere', visible: true, installing: false, label: '立即更新 Tavrin' },
  },
];

const RESTART = ['desktop_toolbar_action', { action: 'restart' }];
const CHECK_UPDATE = ['desktop_toolbar_action', { action: 'check-update' }];
const INSTALL = ['install_desktop_update'];
const READ_STATE = ['get_desktop_update_state'];
const BUSY = '更新正在进行或已准备，请在更新窗口查看进度。';

// `replies` holds, per command, the answers in order: {value} resolves, {error} rejects.
// A command without replies resolves null. `calls` are the expected calls, `outcome` the result.
export const installCases = [
  {
    name: 'pending restart asks for a relaunch only',
    state: { phase: 'pendingRestart', version: ' 0.2.0 ' },
    calls: [RESTART],
    outcome: { value: { success: true, version: ' 0.2.0 ' } },
  },
  {
    name: 'install on quit hands over to the settings window',
    state: { phase: 'available', policy: 'installOnQuit', version: '0.2.0' },
    calls: [CHECK_UPDATE],
    outcome: { value: { success: false, deferred: true, version: '0.2.0' } },
  },
  {
    name: 'ready to install hands over too',
    state: { phase: 'readyToInstall' },
    calls: [CHECK_UPDATE],
    outcome: { value: { success: false, deferred: true, version: null } },
  },
  {
    name: 'policy and phase are compared as the state holds them',
    state: { phase: 'Available', policy: 'InstallOnQuit' },
    replies: { install_desktop_update: [{ value: { success: false, version: null, message: '当前已是最新版本。' } }] },
    calls: [INSTALL],
    outcome: { error: '当前已是最新版本。' },
  },
  {
    name: 'an install that succeeds then asks for a relaunch',
    state: undefined,
    replies: { install_desktop_update: [{ value: { success: true, version: '0.2.0', message: '更新已安装，正在自动重启。' } }] },
    calls: [INSTALL, RESTART],
    outcome: { value: { success: true, version: '0.2.0', message: '更新已安装，正在自动重启。' } },
  },
  {
    name: 'up to date rejects with the shell message and no relaunch',
    state: { phase: 'available', version: '0.2.0' },
    replies: { install_desktop_update: [{ value: { success: false, version: null, message: '当前已是最新版本。' } }] },
    calls: [INSTALL],
    outcome: { error: '当前已是最新版本。' },
  },
  {
    name: 'refused while a download runs: deferred with the current version',
    state: { phase: 'available', version: '0.2.0' },
    replies: {
      install_desktop_update: [{ error: BUSY }],
      get_desktop_update_state: [{ value: { phase: 'downloading', version: '0.3.0' } }],
    },
    calls: [INSTALL, READ_STATE],
    outcome: { value: { success: false, deferred: true, version: '0.3.0' } },
  },
  {
    name: 'refused while ready to install: deferred',
    state: {},
    replies: {
      install_desktop_update: [{ error: BUSY }],
      get_desktop_update_state: [{ value: { phase: 'readyToInstall', version: null } }],
    },
    calls: [INSTALL, READ_STATE],
    outcome: { value: { success: false, deferred: true, version: null } },
  },
  {
    name: 'a failed relaunch after install is retried once',
    state: { phase: 'available', version: '0.2.0' },
    replies: {
      install_desktop_update: [{ error: 'spawn failed' }],
      get_desktop_update_state: [{ value: { phase: 'pendingRestart', errorCode: 'restart_failed', version: '0.2.0' } }],
    },
    calls: [INSTALL, READ_STATE, RESTART],
    outcome: { value: { success: true, version: '0.2.0' } },
  },
  {
    name: 'both calls fail: the install error comes back',
    state: { phase: 'available' },
    replies: {
      install_desktop_update: [{ error: 'signature check failed' }],
      get_desktop_update_state: [{ error: 'state read failed' }],
    },
    calls: [INSTALL, READ_STATE],
    outcome: { error: 'signature check failed' },
  },
  {
    name: 'a failure with an idle state comes back',
    state: { phase: 'available' },
    replies: {
      install_desktop_update: [{ error: 'download failed' }],
      get_desktop_update_state: [{ value: { phase: 'error', errorCode: 'download_failed' } }],
    },
    calls: [INSTALL, READ_STATE],
    outcome: { error: 'download failed' },
  },
  {
    name: 'a refused relaunch is not caught',
    state: { phase: 'pendingRestart' },
    replies: { desktop_toolbar_action: [{ error: 'relaunch failed' }] },
    calls: [RESTART],
    outcome: { error: 'relaunch failed' },
  },
  {
    name: 'a refused hand-over is not caught',
    state: { policy: 'installOnQuit' },
    replies: { desktop_toolbar_action: [{ error: 'no settings window' }] },
    calls: [CHECK_UPDATE],
    outcome: { error: 'no settings window' },
  },
  {
    name: 'a refused relaunch after a good install is not caught',
    state: { phase: 'available' },
    replies: {
      install_desktop_update: [{ value: { success: true, version: '0.2.0', message: 'ok' } }],
      desktop_toolbar_action: [{ error: 'relaunch failed' }],
    },
    calls: [INSTALL, RESTART],
    outcome: { error: 'relaunch failed' },
  },
];

// Key order counts: the comparison is of the JSON texts.
function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function errorText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

export function checkPresentationCase(module, c) {
  const args = c.args ?? [c.state];
  const got = module.desktopUpdatePresentation(...args);
  if (c.exact && !sameJson(got, c.exact)) return `got ${JSON.stringify(got)}`;
  for (const [key, want] of Object.entries(c.expect ?? {})) {
    if (!sameJson(got[key], want)) return `${key}: got ${JSON.stringify(got[key])}, want ${JSON.stringify(want)}`;
  }
  return null;
}

export async function checkInstallCase(module, c) {
  const calls = [];
  const queues = Object.fromEntries(Object.entries(c.replies ?? {}).map(([k, v]) => [k, [...v]]));
  const invoke = (...args) => {
    calls.push(args);
    const reply = queues[args[0]]?.shift() ?? { value: null };
    return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
  };
  let outcome;
  try {
    outcome = { value: await module.installDesktopUpdate({ invoke, state: c.state }) };
  } catch (error) {
    outcome = { error: errorText(error) };
  }
  if (!sameJson(calls, c.calls)) return `calls: got ${JSON.stringify(calls)}`;
  if (!sameJson(outcome, c.outcome)) return `outcome: got ${JSON.stringify(outcome)}`;
  return null;
}

// Every case, for an engine without a test runner: the names of the failed ones with why.
export async function runToolbarUpdateCases(module) {
  const failures = [];
  for (const c of presentationCases) {
    const why = checkPresentationCase(module, c);
    if (why) failures.push(`${c.name}: ${why}`);
  }
  for (const c of installCases) {
    const why = await checkInstallCase(module, c);
    if (why) failures.push(`${c.name}: ${why}`);
  }
  return { ran: presentationCases.length + installCases.length, failures };
}
