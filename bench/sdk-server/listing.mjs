// The todo listing: the app's todos grouped by project, the groups due
// soonest first, each todo with its short id, title and due label, in the
// process's local time zone. Characters are grapheme clusters; texts are
// compared by their code points after canonical composition.
const SENTINEL_DAY = '9999-99-99';
const CATCH_ALL_GROUP = '기타';
const NO_TODOS = '미완료 할 일 없음';

const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// Texts of printable ASCII and precomposed Hangul syllables, which no
// neighbour joins into a cluster: in them each UTF-16 unit is a character,
// and the segmenter (a few microseconds a text) is not needed.
const ONE_UNIT_EACH = /^[\x20-\x7e\uac00-\ud7a3]*$/;

/** Where each grapheme cluster of `text` starts. */
function characterStarts(text) {
  return Array.from(segmenter.segment(text), (s) => s.index);
}

/** The first `n` grapheme clusters of `text` (all of it when it has fewer). */
function firstCharacters(text, n) {
  if (ONE_UNIT_EACH.test(text)) return text.slice(0, n);
  let count = 0;
  for (const { index } of segmenter.segment(text)) {
    if (count === n) return text.slice(0, index);
    count += 1;
  }
  return text;
}

/** The last `n` grapheme clusters of `text` (all of it when it has fewer). */
function lastCharacters(text, n) {
  if (ONE_UNIT_EACH.test(text)) return text.slice(Math.max(0, text.length - n));
  const starts = characterStarts(text);
  return starts.length <= n ? text : text.slice(starts[starts.length - n]);
}

/** How many grapheme clusters `text` has. */
function characterCount(text) {
  return ONE_UNIT_EACH.test(text) ? text.length : characterStarts(text).length;
}

/**
 * The order of texts: equal when canonically equivalent, else by their code
 * points after NFC, a proper prefix first. `a` and `b` are in NFC already.
 */
function compareComposed(a, b) {
  if (a === b) return 0;
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // UTF-16 units order as code points do, except that a surrogate (a code
    // point above U+FFFF) stands above every unit from U+E000 on.
    const xs = x >= 0xd800 && x <= 0xdfff;
    const ys = y >= 0xd800 && y <= 0xdfff;
    if (xs !== ys) return xs ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

const pad = (value, width) => String(value).padStart(width, '0');

/** yyyy-MM-dd of the instant `ms` in the process's local time zone. */
function localDayKey(ms) {
  const date = new Date(ms);
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

const INTERNET_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2})$/;
const WITH_FRACTION = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d+)(Z|[+-]\d{2}:\d{2})$/;

/**
 * The instant of an internet date-time (date, T, hh:mm:ss, Z or an offset
 * with a colon), with a fraction of a second when `fraction` is set and
 * without one otherwise; null when `text` is not one.
 */
function parseInstant(text, fraction) {
  const m = (fraction ? WITH_FRACTION : INTERNET_DATE_TIME).exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const milliseconds = fraction ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0;
  const zone = m[fraction ? 8 : 7];
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  let offsetMinutes = 0;
  if (zone !== 'Z') {
    const hours = Number(zone.slice(1, 3));
    const minutes = Number(zone.slice(4, 6));
    if (hours > 23 || minutes > 59) return null;
    offsetMinutes = (zone[0] === '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);  // not Date.UTC, which takes years 0 to 99 as 1900 on
  date.setUTCHours(hour, minute, second, milliseconds);
  return date.getTime() - offsetMinutes * 60000;
}

function daysInMonth(year, month) {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/** The day key of a due-date text: the sentinel for none, ten characters as they are, a parsed date-time's local day, else the first ten characters. */
export function dayKey(text) {
  if (text === '') return SENTINEL_DAY;
  if (characterCount(text) === 10) return text;
  const instant = parseInstant(text, false) ?? parseInstant(text, true);
  return instant === null ? firstCharacters(text, 10) : localDayKey(instant);
}

/** Today's key in the process's local time zone. */
export function todayKey() {
  return localDayKey(Date.now());
}

/**
 * The label of a due-date text whose day key is `key` (`sortKey` in NFC),
 * against today's key in NFC: none, today, overdue or later.
 */
function dueLabel(text, key, sortKey, today) {
  if (text === '') return null;
  const order = compareComposed(sortKey, today);
  if (order === 0) return '오늘 🔴';
  const monthDay = lastCharacters(key, 5);
  return order < 0 ? `${monthDay} ⏰` : `~${monthDay}`;
}

const stringOr = (value) => (typeof value === 'string' ? value : '');

/** The listing text of `todos`, an array of todo objects. */
export function renderTodos(todos) {
  if (todos.length === 0) return NO_TODOS;
  const today = todayKey().normalize('NFC');
  // Names that are canonically equivalent are one group, shown as it was first written.
  const groups = new Map();  // NFC name -> { name, sortName, todos }, in order of first use
  for (const todo of todos) {
    const project = stringOr(todo.project);
    const name = project === '' ? CATCH_ALL_GROUP : project;
    const sortName = name.normalize('NFC');
    let group = groups.get(sortName);
    if (!group) {
      group = { name, sortName, todos: [] };
      groups.set(sortName, group);
    }
    const due = stringOr(todo.dueDate);
    const key = dayKey(due);
    group.todos.push({ todo, due, key, sortKey: key.normalize('NFC') });
  }
  const ordered = [...groups.values()];
  for (const group of ordered) {
    group.todos.sort((a, b) => compareComposed(a.sortKey, b.sortKey));  // stable: equal days keep the app's order
    group.first = group.todos[0].sortKey;
  }
  ordered.sort((a, b) => compareComposed(a.first, b.first) || compareComposed(a.sortName, b.sortName));
  const blocks = ordered.map((group) => {
    const lines = [`📁 ${group.name} · ${group.todos.length}개`];
    for (const { todo, due, key, sortKey } of group.todos) {
      const id = firstCharacters(stringOr(todo.id), 8);
      const label = dueLabel(due, key, sortKey, today);
      lines.push(`  • ${id === '' ? '' : `[${id}] `}${stringOr(todo.title)}${label === null ? '' : ` · ${label}`}`);
    }
    return lines.join('\n');
  });
  return `미완료 ${todos.length}개\n\n${blocks.join('\n\n')}`;
}
