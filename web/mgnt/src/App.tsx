import { createHashRouter, RouterProvider } from 'react-router';
import { AppLayout } from './components/AppLayout';
import { ChatView } from './views/chat/ChatView';
import { Placeholder } from './views/placeholder/Placeholder';
// Channels, tasks, persona and skills.
import { AddChannelPage } from './views/channels/AddChannelPage';
import { TaskFormRoute } from './views/tasks/TaskFormPage';
import { SoulPage } from './views/soul/SoulPage';
import { SkillsPage } from './views/skills/SkillsPage';

const placeholder = (title: string) => <Placeholder title={title} />;

export const router = createHashRouter([
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: <ChatView /> },
      { path: 'status', element: placeholder('运行状态') },
      { path: 'status/add-model', element: placeholder('添加模型') },
      { path: 'status/add-channel', element: <AddChannelPage /> },
      { path: 'status/tasks/new', element: <TaskFormRoute /> },
      { path: 'status/tasks/:taskId/edit', element: <TaskFormRoute /> },
      { path: 'soul', element: <SoulPage /> },
      { path: 'status/soul/edit', element: <SoulPage /> },
      { path: 'skills', element: <SkillsPage /> },
      { path: 'settings', element: placeholder('更多设置') },
      { path: 'login', element: placeholder('登录') },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
