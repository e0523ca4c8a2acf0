import { afterEach, describe, expect, it, vi } from 'vitest';
import { settle } from './stub-env';
import {
  isInstalled,
  isValidSkillId,
  matchesFilter,
  pageRange,
  paginationItems,
  skillDirName,
  sourceTag,
} from '@mgnt/views/skills/skillLogic';
import { useSkillsStore } from '@mgnt/views/skills/skillsStore';

describe('marketplace pages', () => {
  it.each([
    [6, 12, [1, '…', 5, 6, 7, '…', 12]],
    [2, 12, [1, 2, 3, '…', 12]],
    [1, 12, [1, 2, '…', 12]],
    [12, 12, [1, '…', 11, 12]],
    [3, 8, [1, 2, 3, 4, '…', 8]],
    [4, 7, [1, 2, 3, 4, 5, 6, 7]],
    [1, 1, [1]],
  ] as [number, number, (number | string)[]][])('page %d of %d', (page, pages, items) => {
    expect(paginationItems(page, pages)).toEqual(items);
  });
  it('counts the range of the listed page', () => {
    expect(pageRange(45, 3, 20, 5)).toEqual({ pages: 3, from: 41, to: 45 });
    expect(pageRange(0, 1, 20, 0)).toEqual({ pages: 1, from: 1, to: 0 });
  });
});

describe('installed skills', () => {
  it.each([
    ['/home/u/.openclaw/skills/weather/', 'n', 'weather'],
    ['C:\\skills\\Git-Helper\\\\', 'n', 'Git-Helper'],
    [null, 'named', 'named'],
    ['/', 'root', 'root'],
  ])('folder of %j is %s', (baseDir, name, dir) => {
    expect(skillDirName({ baseDir, name })).toBe(dir);
  });
  it('matches market ids case-insensitively and filters on name or description', () => {
    const installed = [{ name: 'x', baseDir: '/s/Weather/' }];
    expect(isInstalled('weather', installed)).toBe(true);
    expect(isInstalled('weath', installed)).toBe(false);
    expect(matchesFilter({ name: 'Git', description: '提交 Helper' }, ' helper ')).toBe(true);
    expect(matchesFilter({ name: 'Git', description: null }, 'zz')).toBe(false);
  });
  it.each([
    [{ bundled: true, source: 'openclaw-managed' }, '内置'],
    [{ bundled: false, source: 'openclaw-managed' }, 'ClawHub'],
    [{ bundled: false, source: 'openclaw-workspace' }, '工作空间'],
    [{ bundled: false, source: 'agents-dir' }, '个人'],
    [{ bundled: false, source: 'odd' }, 'odd'],
  ])('%o is tagged %s', (skill, tag) => expect(sourceTag(skill)).toBe(tag));
  it('accepts hub slugs only', () => {
    expect(['weather', 'git-helper_2', 'owner/skill', 'a.b'].every(isValidSkillId)).toBe(true);
    expect(['', '-rf', '--registry=x', '../etc', 'a/../b', 'a b', 'x;rm', 'a\nb', 7, null, 'a/'].some(isValidSkillId)).toBe(false);
  });
});

describe('marketplace requests', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('sends the filters as text and drops an older reply that arrives after a newer one', async () => {
    const replies: ((body: unknown) => void)[] = [];
    const urls: string[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      urls.push(url);
      return new Promise((resolve) => replies.push((body) => resolve({ ok: true, status: 200, json: async () => body })));
    });
    useSkillsStore.setState({ searchKeyword: '  天气 ', category: 'tools', page: 2, sort: 'latest' });
    const first = useSkillsStore.getState().fetchMarket();
    useSkillsStore.setState({ searchKeyword: '', category: null, page: 1 });
    const second = useSkillsStore.getState().fetchMarket();
    const q = new URL(urls[0]).searchParams;
    expect(Object.fromEntries(q)).toEqual({ sort: 'latest', page: '2', limit: '20', category: 'tools', search: '天气' });
    expect(Object.fromEntries(new URL(urls[1]).searchParams)).toEqual({ sort: 'latest', page: '1', limit: '20' });
    replies[1]({ skills: [{ skillId: 'new' }], total: 1 });
    await second;
    replies[0]({ skills: [{ skillId: 'old' }], total: 99 });
    await first;
    expect(useSkillsStore.getState()).toMatchObject({ market: [{ skillId: 'new' }], marketTotal: 1, marketLoading: false });
  });

  it('shows the maker API error form and leaves categories empty on failure, sorted on success', async () => {
    vi.stubGlobal('fetch', async () => ({ ok: false, status: 503, json: async () => ({}) }));
    await useSkillsStore.getState().fetchMarket();
    expect(useSkillsStore.getState().marketError).toBe('API 503: /api/v1/skills');
    await useSkillsStore.getState().loadCategories();
    expect(useSkillsStore.getState().categories).toEqual([]);
    vi.stubGlobal('fetch', async () => ({
      ok: true,
      status: 200,
      json: async () => ({
        categories: [
          { id: 'a', name: 'A' },
          { id: 'b', name: 'B', sort: 5 },
          { id: 'c', name: 'C', sort: -1 },
        ],
      }),
    }));
    await useSkillsStore.getState().loadCategories();
    await settle();
    expect(useSkillsStore.getState().categories.map((c) => c.id)).toEqual(['b', 'a', 'c']);
  });
});
