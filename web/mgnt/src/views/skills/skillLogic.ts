// The skills page's pure rules: pages, folder names, source tags and the id check.
import type { InstalledSkill } from '../../api/commands.gen';

export const CLAWHUB_SITE = 'https://clawhub.ai';
export const CLAWHUB_TOKEN_PREFIX = 'clh_';

// The record list_installed_skills answers with, as the command table declares it.
export type { InstalledSkill };

export interface MarketSkill {
  skillId: string;
  name?: string;
  author?: string;
  version?: string;
  description?: string;
  descriptionZh?: string;
  iconUrl?: string;
  installCount?: number;
}

export function paginationItems(page: number, pages: number): (number | '…')[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i + 1);
  const lo = Math.max(2, page - 1);
  const hi = Math.min(pages - 1, page + 1);
  const out: (number | '…')[] = [1];
  if (lo > 2) out.push('…');
  for (let p = lo; p <= hi; p += 1) out.push(p);
  if (hi < pages - 1) out.push('…');
  out.push(pages);
  return out;
}

export function pageRange(total: number, page: number, pageSize: number, listed: number) {
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const from = (page - 1) * pageSize + 1;
  return { pages, from, to: Math.min(total, from + listed - 1) };
}

export function skillDirName(skill: Pick<InstalledSkill, 'name' | 'baseDir'>): string {
  const last =
    (skill.baseDir ?? '')
      .replace(/[\\/]+$/, '')
      .split(/[\\/]/)
      .pop() ?? '';
  return last || skill.name;
}

export function sourceTag(skill: Pick<InstalledSkill, 'bundled' | 'source'>): string {
  if (skill.bundled) return '内置';
  if (skill.source.includes('managed')) return 'ClawHub';
  if (skill.source.includes('workspace')) return '工作空间';
  if (skill.source.includes('agents')) return '个人';
  return skill.source;
}

export function matchesFilter(skill: Pick<InstalledSkill, 'name' | 'description'>, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  return !f || skill.name.toLowerCase().includes(f) || (skill.description ?? '').toLowerCase().includes(f);
}

export const isInstalled = (skillId: string, installed: Pick<InstalledSkill, 'name' | 'baseDir'>[]) =>
  installed.some((s) => skillDirName(s).toLowerCase() === skillId.toLowerCase());

// The marketplace is outside data and its id ends up on the hub client's command line: it
// must be a plain slug, not an option or a path.
export function isValidSkillId(id: unknown): id is string {
  return (
    typeof id === 'string' &&
    /^[A-Za-z0-9][A-Za-z0-9._@/-]{0,127}$/.test(id) &&
    !id.split('/').some((p) => p === '..' || p === '.' || p === '')
  );
}
