// The skills page's lists and marketplace filters; they outlive the page for the panel's life.
import { create } from 'zustand';
import { errorText, invoke, invokeQuiet } from '../../api/tolva';
import { fetchMakerApi } from '../../api/maker';
import type { InstalledSkill, MarketSkill } from './skillLogic';

export type MarketSort = 'popular' | 'latest' | 'recommended';
export interface Category {
  id: string;
  name: string;
  sort?: number;
}

interface SkillsState {
  installed: InstalledSkill[];
  installedLoading: boolean;
  installedError: string | null;
  market: MarketSkill[];
  marketTotal: number;
  marketLoading: boolean;
  marketError: string | null;
  marketReqId: number;
  category: string | null;
  searchKeyword: string;
  sort: MarketSort;
  page: number;
  pageSize: number;
  categories: Category[];
  categoriesLoading: boolean;
  clawhubToken: string | null;
  refreshInstalled(): Promise<void>;
  fetchMarket(): Promise<void>;
  loadCategories(): Promise<void>;
  loadToken(): Promise<void>;
}

export const useSkillsStore = create<SkillsState>()((set, get) => ({
  installed: [],
  installedLoading: false,
  installedError: null,
  market: [],
  marketTotal: 0,
  marketLoading: false,
  marketError: null,
  marketReqId: 0,
  category: null,
  searchKeyword: '',
  sort: 'popular',
  page: 1,
  pageSize: 20,
  categories: [],
  categoriesLoading: false,
  clawhubToken: null,

  async refreshInstalled() {
    set({ installedLoading: true, installedError: null });
    try {
      const list = await invoke('list_installed_skills');
      set({ installed: Array.isArray(list) ? list : [] });
    } catch (error) {
      set({ installedError: errorText(error) });
    } finally {
      set({ installedLoading: false });
    }
  },

  async fetchMarket() {
    const reqId = get().marketReqId + 1;
    const { sort, page, pageSize, category, searchKeyword } = get();
    set({ marketReqId: reqId, marketLoading: true, marketError: null });
    const query: Record<string, string> = { sort, page: String(page), limit: String(pageSize) };
    if (category) query.category = category;
    if (searchKeyword.trim()) query.search = searchKeyword.trim();
    try {
      const r = await fetchMakerApi<{ skills?: MarketSkill[]; total?: number }>('/api/v1/skills', query);
      if (get().marketReqId !== reqId) return;
      set({
        market: Array.isArray(r?.skills) ? r.skills : [],
        marketTotal: typeof r?.total === 'number' ? r.total : 0,
        marketLoading: false,
      });
    } catch (error) {
      if (get().marketReqId !== reqId) return;
      set({ marketError: errorText(error), marketLoading: false });
    }
  },

  async loadCategories() {
    if (get().categories.length > 0 || get().categoriesLoading) return;
    set({ categoriesLoading: true });
    try {
      const r = await fetchMakerApi<{ categories?: Category[] }>('/api/v1/skills/categories');
      const list = Array.isArray(r?.categories) ? [...r.categories] : [];
      list.sort((a, b) => (b.sort ?? 0) - (a.sort ?? 0));
      set({ categories: list });
    } catch {
      // No categories: the pills are simply absent.
    } finally {
      set({ categoriesLoading: false });
    }
  },

  async loadToken() {
    const token = await invokeQuiet('get_clawhub_token', {}, get().clawhubToken);
    set({ clawhubToken: typeof token === 'string' ? token : null });
  },
}));
