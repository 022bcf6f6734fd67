// How the console words what the doors report: phases, page outcomes, exit codes, times.

const PHASES = {
  starting: 'Starting',
  reason_prompt: 'Typing a page reason',
  paging: 'Paging the sysop',
  line_chat: 'Line chat',
  split_chat: 'Split chat',
  shell: 'Sysop shell',
  ending: 'Ending',
  mail_invitation: 'Invited to leave mail',
};

const OUTCOMES = {
  line_chat: 'answered with line chat',
  split_chat: 'answered with split chat',
  cancelled: 'cancelled by the caller',
  ran_out: 'ran out, not answered',
  carrier_lost: 'carrier lost',
  time_expired: "the caller's time expired",
  sysop_ended: 'ended by the sysop',
  signal: 'ended by a signal',
};

export function phaseText(phase) {
  return PHASES[phase] ?? 'other';
}

export function outcomeText(outcome) {
  if (outcome === undefined || outcome === null || outcome === 'none') return null;
  return OUTCOMES[outcome] ?? 'other';
}

export function exitText(code) {
  if (code === null || code === undefined || code === 'unknown') {
    return 'it went away without a word (exit code unknown)';
  }
  const known = {
    0: 'normal end',
    1: "the caller's port or CONFIG.RA could not be used",
    2: 'a drop file could not be opened',
    3: "the caller's carrier was lost",
    4: "the caller's time ran out",
    255: 'Ctrl-Break at the sysop\'s keyboard',
  };
  const why = known[code] ?? (code > 128 && code < 160 ? `signal ${code - 128}` : 'run-time error');
  return `${why}, exit code ${code}`;
}

export function minutes(seconds) {
  if (seconds === null || seconds === undefined) return '–';
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function nodeName(door) {
  return door.node === null || door.node === undefined ? 'A new door' : `Node ${door.node}`;
}

export function who(door) {
  if (!door.user) return '(no caller yet)';
  return door.alias && door.alias !== door.user ? `${door.user} “${door.alias}”` : door.user;
}

// One line of how a door ended: its exit code, and its last page's outcome when it paged.
export function endText(door) {
  let text = `${nodeName(door)} (${who(door)}) ended: ${exitText(door.exit_code)}.`;
  const outcome = outcomeText(door.page_outcome);
  if (door.reason && outcome) text += ` Its page “${door.reason}”: ${outcome}.`;
  else if (door.reason) text += ` It paged: “${door.reason}”.`;
  return text;
}
