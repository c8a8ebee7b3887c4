// The toolbar's update logic, kept apart from the page: what the update button shows for an
// update state, and what a click on it does. Pure: it touches no document, window or global and
// reaches the shell only through the invoke function its caller passes in.

const PROGRESS_PHASES = ['checking', 'downloading', 'verifying', 'installing'];
// Phases in which a stale page must not start an install of its own.
const FLOW_PHASES = [...PROGRESS_PHASES, 'readyToInstall'];

function effectivePhase(state) {
  if (typeof state.phase === 'string') return state.phase;
  if (state.installing === true) return 'installing';
  if (state.available === true) return 'available';
  return 'idle';
}

function trimmedText(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function downloadPercent(phase, state) {
  if (phase !== 'downloading') return null;
  const total = Number(state.totalBytes);
  if (!(total > 0)) return null;
  const received = Number(state.downloadedBytes);
  const downloaded = Number.isNaN(received) ? 0 : Math.max(0, received);
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

function progressText(phase, percent) {
  switch (phase) {
    case 'checking':
      return '正在确认更新';
    case 'downloading':
      return percent === null ? '正在下载' : `正在下载 ${percent}%`;
    case 'verifying':
      return '正在校验更新';
    default:
      return '正在校验并安装';
  }
}

function texts({ phase, installing, percent, version, pendingRestart, restartFailed, failed }) {
  const v = version ? ` ${version}` : '';
  const tv = version ? ` Tavrin ${version}` : '';
  if (restartFailed) {
    return { label: `自动重启失败，点击重试${tv}`, tooltip: `Tavrin${v} 已安装，自动重启失败，点击重试` };
  }
  if (pendingRestart) {
    return { label: `正在自动重启 Tavrin${v}`, tooltip: `Tavrin${v} 已安装，正在自动重启` };
  }
  if (phase === 'readyToInstall') {
    return {
      label: `退出时自动安装并重启 Tavrin${v}`,
      tooltip: `Tavrin${v} 已准备，将在退出时安装并自动重启`,
    };
  }
  if (installing) {
    const progress = `${progressText(phase, percent)} Tavrin${v}`;
    return { label: progress, tooltip: `${progress}…` };
  }
  if (failed) {
    return { label: `更新失败，点击重试${v}`, tooltip: `更新失败，点击重试${tv}` };
  }
  return {
    label: `立即更新 Tavrin${v}`,
    tooltip: `发现新版本${version ? `：Tavrin ${version}` : ''}，点击更新`,
  };
}

export function desktopUpdatePresentation(state = {}) {
  const source = state ?? {};
  const phase = effectivePhase(source);
  const installing = PROGRESS_PHASES.includes(phase);
  const version = trimmedText(source.version);
  const notes = trimmedText(source.notes);
  const policy =
    source.policy === 'installOnQuit' || source.policy === 'mandatory' ? source.policy : 'prompt';
  const pendingRestart = phase === 'pendingRestart';
  const restartFailed = pendingRestart && source.errorCode === 'restart_failed';
  const failed = phase === 'error';
  const available = Boolean(source.available);
  const visible = available || installing || pendingRestart || phase === 'readyToInstall' || failed;
  const percent = downloadPercent(phase, source);
  const { label, tooltip } = texts({
    phase,
    installing,
    percent,
    version,
    pendingRestart,
    restartFailed,
    failed,
  });
  return { available, installing, label, notes, percent, phase, policy, tooltip, version, visible };
}

function versionOf(state) {
  return state?.version ?? null;
}

async function requestRestart(invoke, state) {
  await invoke('desktop_toolbar_action', { action: 'restart' });
  return { success: true, version: versionOf(state) };
}

async function deferToSettings(invoke, state) {
  await invoke('desktop_toolbar_action', { action: 'check-update' });
  return { success: false, deferred: true, version: versionOf(state) };
}

export async function installDesktopUpdate({ invoke, state } = {}) {
  if (state?.phase === 'pendingRestart') return requestRestart(invoke, state);
  if (state?.policy === 'installOnQuit' || state?.phase === 'readyToInstall') {
    return deferToSettings(invoke, state);
  }

  let reply;
  try {
    reply = await invoke('install_desktop_update');
  } catch (installError) {
    // The page's state may be stale: the shell's update lock refused us. Read the state once
    // and follow the flow that holds the lock instead of starting another install.
    let current = null;
    try {
      current = await invoke('get_desktop_update_state');
    } catch {
      current = null;
    }
    if (current?.phase === 'pendingRestart') return requestRestart(invoke, current);
    if (FLOW_PHASES.includes(current?.phase)) {
      return { success: false, deferred: true, version: versionOf(current) };
    }
    throw installError;
  }
  if (reply?.success !== true) throw new Error(reply?.message);
  await invoke('desktop_toolbar_action', { action: 'restart' });
  return reply;
}
